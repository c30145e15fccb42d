#include "platform/trash.h"

#include "platform/files.h"
#include "platform/ids.h"
#include "platform/os_error.h"
#include "platform/termination.h"
#include "platform/utf8.h"

#include <fmt/format.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <memory>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

namespace sorvanta::platform {
namespace {

namespace fs = std::filesystem;
constexpr int kMaxNames = 100000;
// Info files hold a path and a date; anything larger is not one.
constexpr std::size_t kMaxInfoBytes = 64 * 1024;
// The key of a move's own value in its info file.
constexpr std::string_view kMoveKey = "X-Sorvanta-Move";

std::string path_text(const fs::path& path) { return to_utf8_lossy(path.native()); }

// A folder of the trash: created 0700 when missing; an existing entry must
// be a real folder (a link is refused).
std::expected<void, std::string> ensure_private_dir(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
    if (errno != EEXIST) return std::unexpected(fmt::format("cannot create {}: {}", path_text(dir), os_error_text(errno)));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(fmt::format("cannot read {}: {}", path_text(dir), os_error_text(errno)));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} is not a folder", path_text(dir)));
    return {};
}

std::expected<void, std::string> ensure_trash_layout(const fs::path& trash) {
    for (const fs::path& dir : {trash, trash / "files", trash / "info"})
        if (auto made = ensure_private_dir(dir); !made) return made;
    return {};
}

std::string deletion_date() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
    return buffer;
}

// The highest folder from `folder` up on `device`: its mount's top.
fs::path mount_top(const fs::path& folder, dev_t device) {
    fs::path top = folder;
    for (fs::path up = top.parent_path(); !up.empty(); up = up.parent_path()) {
        struct stat st {};
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != device) break;
        top = up;
        if (up == up.root_path()) break;
    }
    return top;
}

// The device of `path`, or of its nearest existing ancestor.
std::optional<dev_t> device_of_nearest(fs::path path) {
    for (;;) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) return st.st_dev;
        if (!path.has_parent_path() || path.parent_path() == path) return std::nullopt;
        path = path.parent_path();
    }
}

std::expected<fs::path, std::string> trash_into(const fs::path& trash, const fs::path& item, const std::string& path_value,
                                                const BeforeClaim& before_claim) {
    const std::string base = item.filename().native();
    // This move's own text: no other move writes the same, so that the
    // info file is known as this move's by its text alone.
    const std::string info_text = fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n{}={}\n",
                                              trash_path_encode(path_value), deletion_date(), kMoveKey, new_uuid_v4());
    for (int n = 1; n <= kMaxNames; ++n) {
        const std::string name = n == 1 ? base : fmt::format("{}.{}", base, n);
        const fs::path info = trash / "info" / (name + ".trashinfo");
        const fs::path target = trash / "files" / name;
        // An entry without an info file (put there by hand, or by a script)
        // has its name all the same.
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0) continue;
        if (errno != ENOENT)
            return std::unexpected(fmt::format("cannot look at {}: {}", path_text(target), os_error_text(errno)));
        // Which entry the item is now, just before it moves: what sits
        // under the name afterwards proves the move when it is this.
        struct stat now {};
        if (::lstat(item.c_str(), &now) != 0)
            return std::unexpected(fmt::format("cannot look at {}: {}", path_text(item), os_error_text(errno)));
        // Told before the claim is made, so that a move stopped anywhere
        // after it can be settled from what the caller wrote down.
        if (before_claim)
            if (auto told = before_claim(TrashClaim{trash, name, info_text, identity_of(now), traits_of(now)}); !told)
                return std::unexpected(told.error());
        int create_error = 0;
        std::expected<void, std::string> written;
        {
            // Made and written together: a termination signal waits.
            const TerminationDeferred together;
            const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                create_error = errno;
            } else {
                const UniqueFd held(fd);
                written = write_all(fd, info_text);
                if (written && ::fsync(fd) != 0) written = std::unexpected(os_error_text(errno));
                if (!written) ::unlink(info.c_str());
            }
        }
        if (create_error == EEXIST) continue;
        if (create_error != 0)
            return std::unexpected(fmt::format("cannot create {}: {}", path_text(info), os_error_text(create_error)));
        if (!written) return std::unexpected(fmt::format("cannot write {}: {}", path_text(info), written.error()));
        // The info file is this move's claim on the name: whatever follows
        // the trash's rules puts nothing under it, so the rename without
        // flags (a look, then a rename) keeps its promise here too.
        const int err = rename_no_replace_at(AT_FDCWD, item, AT_FDCWD, target);
        if (err == 0) return target;
        ::unlink(info.c_str());
        if (err == EEXIST || err == ENOTEMPTY) continue;
        return std::unexpected(fmt::format("cannot move {} to the trash: {}", path_text(item), os_error_text(err)));
    }
    return std::unexpected(fmt::format("no free name in the trash for {}", path_text(item)));
}

// The place an info file records, read through the "Path=" key of its
// "[Trash Info]" group; none for a file that is not an info file. A
// relative path is relative to `top`, the top directory a mount's trash
// belongs to; the home trash records absolute paths only.
std::optional<fs::path> recorded_place(const fs::path& info, const std::optional<fs::path>& top) {
    auto text = read_shared_file(info, kMaxInfoBytes);
    if (!text) return std::nullopt;
    bool in_group = false;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with('[')) in_group = line == "[Trash Info]";
        else if (in_group && line.starts_with("Path=")) {
            const fs::path place(trash_path_decode(line.substr(5)));
            if (place.is_absolute()) return place.lexically_normal();
            if (!top) return std::nullopt;
            return (*top / place).lexically_normal();
        }
    }
    return std::nullopt;
}

// Calls `visit` with each entry of `trash`'s files (its name and what lstat
// says of it) until it returns true; the reason when the files cannot be
// listed. A trash that is not there has nothing.
template <typename Visit>
std::expected<void, std::string> each_entry(const fs::path& trash, Visit&& visit) {
    const fs::path files = trash / "files";
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(files.c_str()), ::closedir);
    if (!listing) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return std::unexpected(fmt::format("cannot list {}: {}", path_text(files), os_error_text(errno)));
    }
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(listing.get());
        if (entry == nullptr) {
            if (errno != 0) return std::unexpected(fmt::format("cannot list {}: {}", path_text(files), os_error_text(errno)));
            return {};
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(listing.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (visit(name, st)) return {};
    }
}

// Where `given` is as the trash records it: its folder with every link
// resolved (the item itself is not followed), as move_to_trash records it.
// A folder that is gone since (removed by hand after the move) is resolved
// as far up as there is one, the rest taken as written.
std::expected<fs::path, std::string> recorded_form(const fs::path& given) {
    std::error_code ec;
    const fs::path named = fs::absolute(given, ec).lexically_normal();
    if (ec) return std::unexpected(os_error_text(ec.value()));
    fs::path rest = named.filename();
    for (fs::path folder = named.parent_path();; folder = folder.parent_path()) {
        const fs::path real = fs::canonical(folder, ec);
        if (!ec) return (real / rest).lexically_normal();
        if (ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
            return std::unexpected(fmt::format("cannot resolve {}: {}", path_text(folder), os_error_text(ec.value())));
        if (!folder.has_parent_path() || folder.parent_path() == folder) return named;
        rest = folder.filename() / rest;
    }
}

// The trashes an item at `place` (as recorded_form gives it) on `device`
// can have gone to, each with the top directory its relative paths start
// from: the home trash, and those of the top directory of the mount the
// item was on, found from the nearest folder above `place` that is there
// and still on that device (none when that mount is gone).
std::vector<std::pair<fs::path, std::optional<fs::path>>> trashes_of(const fs::path& place, std::uint64_t device) {
    std::vector<std::pair<fs::path, std::optional<fs::path>>> trashes;
    if (auto home = home_trash_dir()) trashes.emplace_back(*home, std::nullopt);
    for (fs::path folder = place.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0) {
            if (static_cast<std::uint64_t>(st.st_dev) != device) break;
            const fs::path top = mount_top(folder, st.st_dev);
            const std::string uid = std::to_string(::getuid());
            trashes.emplace_back(top / ".Trash" / uid, top);
            trashes.emplace_back(top / (".Trash-" + uid), top);
            break;
        }
        if (folder == folder.parent_path()) break;
    }
    return trashes;
}

}  // namespace

std::expected<std::optional<fs::path>, std::string> find_in_trash(const fs::path& given, const EntryIdentity& identity) {
    auto place = recorded_form(given);
    if (!place) return std::unexpected(std::move(place.error()));
    std::string trouble;
    for (const auto& [trash, top] : trashes_of(*place, identity.device)) {
        std::optional<fs::path> found;
        auto listed = each_entry(trash, [&](const std::string& name, const struct stat& st) {
            if (identity_of(st) != identity) return false;
            if (recorded_place(trash / "info" / (name + ".trashinfo"), top) != *place) return false;
            found = trash / "files" / name;
            return true;
        });
        if (found) return found;
        if (!listed) trouble = std::move(listed.error());
    }
    if (!trouble.empty()) return std::unexpected(std::move(trouble));
    return std::nullopt;
}

namespace {

// The claim's info file, open, when it holds the claim's very text (the
// move's own); none when it is not there or is another's.
std::expected<std::optional<UniqueFd>, std::string> own_info_file(const TrashClaim& claim, const fs::path& info) {
    UniqueFd fd(::open(info.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        // Never made, or gone since (the item restored, the trash emptied).
        if (errno == ENOENT || errno == ELOOP) return std::nullopt;
        return std::unexpected(fmt::format("cannot open {}: {}", path_text(info), os_error_text(errno)));
    }
    auto text = read_shared_file(fd.get(), info, kMaxInfoBytes);
    if (!text) {
        if (text.error().kind == SharedReadFailureKind::Other)
            return std::unexpected(fmt::format("cannot read {}", text.error().message));
        return std::nullopt;  // no info file of a move's
    }
    if (*text != claim.info) return std::nullopt;
    return std::optional<UniqueFd>(std::move(fd));
}

// Removes the move's own info file `fd` holds open, while its name still
// leads to it.
std::expected<void, std::string> remove_own_info(const fs::path& info, const UniqueFd& fd) {
    if (still_names(AT_FDCWD, info, fd.get()).value_or(false) && ::unlink(info.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(fmt::format("cannot remove {}: {}", path_text(info), os_error_text(errno)));
    return {};
}

fs::path info_of(const TrashClaim& claim) { return claim.trash / "info" / (claim.name + ".trashinfo"); }

}  // namespace

std::expected<ClaimOutcome, std::string> settle_trash_claim(const TrashClaim& claim) {
    const fs::path info = info_of(claim);
    auto own = own_info_file(claim, info);
    if (!own) return std::unexpected(std::move(own.error()));
    if (!*own) return ClaimOutcome{};
    // Something else in the place of the files folder (the folder moved
    // aside, a file put there) tells nothing of where the item went; a
    // trash without one holds nothing.
    const fs::path files = claim.trash / "files";
    struct stat st {};
    if (::lstat(files.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return std::unexpected(fmt::format("cannot look into {}: {}", path_text(files), os_error_text(errno)));
    } else if (!S_ISDIR(st.st_mode)) {
        return std::unexpected(fmt::format("cannot look into {}: it is not a folder", path_text(files)));
    }
    const fs::path entry = files / claim.name;
    if (::lstat(entry.c_str(), &st) == 0)
        return ClaimOutcome{same_entry(st, claim.item, claim.traits) ? ClaimOutcome::Kind::moved
                                                                      : ClaimOutcome::Kind::other_entry,
                            entry};
    if (errno != ENOENT && errno != ENOTDIR)
        return std::unexpected(fmt::format("cannot look at {}: {}", path_text(entry), os_error_text(errno)));
    // The move stopped before its item went: its info file names nothing.
    if (auto removed = remove_own_info(info, **own); !removed) return std::unexpected(std::move(removed.error()));
    return ClaimOutcome{};
}

std::expected<void, std::string> withdraw_trash_claim(const TrashClaim& claim) {
    const fs::path info = info_of(claim);
    auto own = own_info_file(claim, info);
    if (!own) return std::unexpected(std::move(own.error()));
    if (!*own) return {};
    return remove_own_info(info, **own);
}

std::string trash_path_decode(std::string_view value) {
    std::string out;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
            const int high = hex(value[i + 1]), low = hex(value[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += value[i];
    }
    return out;
}

std::string trash_path_encode(std::string_view path) {
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) != 0 && c < 0x80) out += static_cast<char>(c);
        else if (c == '-' || c == '.' || c == '_' || c == '~' || c == '/') out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::expected<fs::path, std::string> home_trash_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0' && fs::path(xdg).is_absolute())
        return fs::path(xdg) / "Trash";
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::unexpected(std::string("the home folder is unknown"));
    return fs::path(home) / ".local" / "share" / "Trash";
}

std::expected<fs::path, std::string> top_directory_trash(const fs::path& topdir, uid_t uid) {
    const fs::path shared = topdir / ".Trash";
    struct stat st {};
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
        const fs::path mine = shared / std::to_string(uid);
        if (auto layout = ensure_trash_layout(mine); layout) return mine;
    }
    const fs::path own = topdir / fmt::format(".Trash-{}", uid);
    if (::mkdir(own.c_str(), 0700) != 0) {
        if (errno != EEXIST) return std::unexpected(fmt::format("cannot create {}: {}", path_text(own), os_error_text(errno)));
        if (::lstat(own.c_str(), &st) != 0)
            return std::unexpected(fmt::format("cannot read {}: {}", path_text(own), os_error_text(errno)));
        if (S_ISLNK(st.st_mode)) return std::unexpected(fmt::format("{} is a link", path_text(own)));
        if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} is not a folder", path_text(own)));
        if (st.st_uid != uid) return std::unexpected(fmt::format("{} belongs to another user", path_text(own)));
    }
    if (auto layout = ensure_trash_layout(own); !layout) return std::unexpected(layout.error());
    return own;
}

std::expected<fs::path, std::string> move_to_trash(const fs::path& given, const BeforeClaim& before_claim) {
    std::error_code ec;
    const fs::path named = fs::absolute(given, ec).lexically_normal();
    if (ec) return std::unexpected(os_error_text(ec.value()));
    struct stat st {};
    if (::lstat(named.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
    // The item's real place (its folder's links resolved; the item itself is
    // not followed) decides the mount and is what the info file records: a
    // path through a link onto another device would otherwise put the trash
    // beside the item and record where the desktop never looks.
    fs::path item = named;
    if (named.has_parent_path() && named.parent_path() != named) {
        auto folder = fs::canonical(named.parent_path(), ec);
        if (ec) return std::unexpected(os_error_text(ec.value()));
        item = folder / named.filename();
    }

    auto home_trash = home_trash_dir();
    if (home_trash) {
        auto home_device = device_of_nearest(*home_trash);
        if (home_device && *home_device == st.st_dev) {
            if (auto made = create_dirs(*home_trash, 0700); !made)
                return std::unexpected(fmt::format("cannot create {}: {}", path_text(*home_trash), made.error()));
            if (auto layout = ensure_trash_layout(*home_trash); !layout) return std::unexpected(layout.error());
            return trash_into(*home_trash, item, item.native(), before_claim);
        }
    }
    const fs::path top = mount_top(item.parent_path(), st.st_dev);
    auto trash = top_directory_trash(top, ::getuid());
    if (!trash) return std::unexpected(trash.error());
    return trash_into(*trash, item, item.lexically_relative(top).native(), before_claim);
}

}  // namespace sorvanta::platform
