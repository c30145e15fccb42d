#pragma once
// What the system refuses only to an ordinary user (a folder it may not
// enter, list or write in) is tested as one: the tests' own user when that is
// not root, else `nobody`, whose ids a child process takes. Root passes every
// permission check, so the same test run as root would prove nothing.
#include "support/test_env.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace sorvanta::test {

class OrdinaryUser {
public:
    OrdinaryUser();

    // The ids a child takes; none when the tests run as an ordinary user.
    const std::optional<UserIds>& ids() const { return ids_; }

    // Gives `dir` and everything in it to the user, and lets it pass through
    // the folder holding `dir` (a test's own folder, otherwise closed to
    // others). Returns why the user still cannot use `dir` or start the
    // program (a folder further up closed to others, ids the system will not
    // let a child take): the test skips then, saying so.
    std::optional<std::string> take(const std::filesystem::path& dir) const;

    // Runs `body` in a child process as the user and returns what it
    // returned, or why it could not run.
    std::expected<std::string, std::string> run(const std::function<std::string()>& body) const;

    // Makes the program run under the user's ids.
    void apply(RunOptions& options) const { options.user = ids_; }

private:
    std::optional<UserIds> ids_;
};

}  // namespace sorvanta::test
