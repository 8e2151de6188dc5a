// Where per-user files live on this machine: the XDG base directories, and a private per-user folder
// for when they cannot be found. Everything here is per user; nothing points at a folder that other
// users could write to.
#pragma once

#include <optional>
#include <string>

namespace pinloom::platform {

// The user's home: $HOME when it is an absolute path, else the password database; nullopt when
// neither gives one.
std::optional<std::string> homeDirectory();

// $XDG_DATA_HOME when absolute, else <home>/.local/share; nullopt without a home. Not created.
std::optional<std::string> dataHomeDirectory();

// $XDG_CONFIG_HOME when absolute, else <home>/.config, else <userTemporaryDirectory>/config.
// Not created.
std::string configHomeDirectory();

// $XDG_RUNTIME_DIR when it is an absolute path to a directory of this user that only this user can
// enter, else userTemporaryDirectory().
std::string runtimeDirectory();

// "${TMPDIR:-/tmp}/pinloom-<uid>": created with mode 0700 when missing and checked on every call to
// be a real directory (not a link) owned by this user with no access for others. Throws
// PlatformError when that folder exists but fails the check, rather than use a folder that someone
// else controls.
std::string userTemporaryDirectory();

}  // namespace pinloom::platform
