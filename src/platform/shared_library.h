#pragma once
// A shared object opened at run time (dlopen) rather than linked into the
// executable, for the heavy libraries only some commands need. The handle is
// closed on destruction unless `keep_open` was called: a library whose
// functions are in use holds process-wide state and stays mapped until the
// process ends. Failures are texts naming the file and, where it has one,
// the dynamic loader's message.
#include <expected>
#include <string>
#include <utility>

namespace sorvanta::platform {

class SharedLibrary {
public:
    // Opens `file` (a file name searched for as the dynamic loader does, or
    // a path) with every symbol bound now and kept local. Fails with
    // "cannot open {file}: {the loader's message}".
    static std::expected<SharedLibrary, std::string> open(const std::string& file);

    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&&) = delete;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    ~SharedLibrary();

    // The address of the exported `name`, or "{file} does not export {name}".
    std::expected<void*, std::string> symbol(const char* name) const;

    // Cast to the function-pointer type of `out`; the first failure is kept
    // in `missing` and later look-ups are skipped, so a table of functions
    // can be filled in one pass.
    template <typename Function>
    void look_up(const char* name, Function& out, std::string& missing) const {
        if (!missing.empty()) return;
        auto found = symbol(name);
        if (found) out = reinterpret_cast<Function>(*found);
        else missing = std::move(found.error());
    }

    // Leaves the library mapped for the rest of the process (after every
    // look-up: the handle is given up).
    void keep_open() { handle_ = nullptr; }
    const std::string& file() const { return file_; }

private:
    SharedLibrary(void* handle, std::string file) : handle_(handle), file_(std::move(file)) {}
    void* handle_ = nullptr;
    std::string file_;
};

}  // namespace sorvanta::platform
