/*
 * Lets tests act as an ordinary user. The constructor chooses nobody's ids, and does so only when
 * the tests run as root. take hands a folder to those ids, then uses run to check that this user
 * can use the folder and start the program. run forks a child that takes the ids, calls the body
 * and sends back a one-byte tag plus text through a pipe, which the parent reads to end of file
 * before reaping the child.
 */
#include "support/ordinary_user.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sorvanta::test {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kNobody = 65534;  // the usual ids of `nobody` where it has no entry

void write_whole(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write or any other error drops the rest of the text, and the parent then
        // gets only what was written.
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

OrdinaryUser::OrdinaryUser() {
    // Not root: ids_ stays empty and children keep the tests' own user.
    if (::geteuid() != 0) return;
    UserIds nobody{kNobody, kNobody};
    // The passwd entry is used only when it exists and is not uid 0; otherwise 65534 for both ids
    // stands.
    if (const passwd* entry = ::getpwnam("nobody"); entry != nullptr && entry->pw_uid != 0)
        nobody = UserIds{entry->pw_uid, entry->pw_gid};
    ids_ = nobody;
}

std::optional<std::string> OrdinaryUser::take(const fs::path& dir) const {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ids_) {
        auto give = [&](const fs::path& path) {
            if (::lchown(path.c_str(), ids_->uid, ids_->gid) != 0) ec = std::error_code(errno, std::generic_category());
        };
        give(dir);
        // give writes into the same ec, so a failed lchown also ends the walk at once.
        for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            give(it->path());
        // others_exec lets the user pass through the parent folder without being able to list it.
        if (!ec) fs::permissions(dir.parent_path(), fs::perms::others_exec, fs::perm_options::add, ec);
        if (ec) return "cannot give " + dir.string() + " to uid " + std::to_string(ids_->uid) + ": " + ec.message();
    }
    const fs::path program = cli_path();
    // These access checks run in the child under the taken ids, so they answer for that user, not
    // for root.
    auto refused = run([&]() -> std::string {
        if (::access(dir.c_str(), R_OK | W_OK | X_OK) != 0)
            return "a folder above " + dir.string() + " is closed to this user: " + std::strerror(errno);
        if (::access(program.c_str(), X_OK) != 0) return "cannot start " + program.string() + ": " + std::strerror(errno);
        return "";
    });
    // The outer error means the child itself could not run. An empty inner message means both
    // checks passed.
    if (!refused) return refused.error();
    if (!refused->empty()) return *refused;
    return std::nullopt;
}

std::expected<std::string, std::string> OrdinaryUser::run(const std::function<std::string()>& body) const {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return std::unexpected(std::string("fork: ") + std::strerror(err));
    }
    if (pid == 0) {
        ::close(fds[0]);
        // The first byte tells the parent whether the rest is the body's
        // answer ('o') or why the ids could not be taken ('x').
        if (ids_ && !become_user(*ids_)) {
            write_whole(fds[1], std::string("xcannot take uid ") + std::to_string(ids_->uid) + " here: " + std::strerror(errno));
        } else {
            try {
                // The 'o' tag is written even when body returns an empty string, so the parent can
                // tell an empty answer from no answer.
                write_whole(fds[1], "o" + body());
            } catch (const std::exception& e) {
                write_whole(fds[1], std::string("xthe child failed: ") + e.what());
            }
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string answer;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Reading to end of file before waitpid keeps a long answer from filling the pipe and
        // blocking the child forever.
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An empty pipe or an abnormal exit means the child died before writing its tag.
    if (answer.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::unexpected(std::string("the child as another user ended without an answer"));
    // Removes the tag byte, leaving only the message or the body's answer.
    if (answer.front() == 'x') return std::unexpected(answer.substr(1));
    return answer.substr(1);
}

}  // namespace sorvanta::test
