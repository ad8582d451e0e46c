#pragma once

// What the launcher (the "orvanel" the user starts) and the client it becomes agree on. Plain
// C++ without Qt: the launcher links nothing but the C library.

namespace orvanel {

// The client, relative to the launcher's directory: installed /usr/bin/orvanel runs
// /usr/libexec/orvanel/orvanel, build/bin/orvanel runs build/libexec/orvanel/orvanel.
inline constexpr const char* kClientFromLauncher = "../libexec/orvanel/orvanel";

// The environment variable through which the launcher tells the client its own absolute path:
// everything derived from "the executable" (the settings file's name, a portable copy's folder,
// the shipped files beside it or in ../share/orvanel) follows the file the user started. The
// client removes it at once, so programs it starts do not inherit it.
inline constexpr const char* kLauncherPathVariable = "ORVANEL_LAUNCHER";

}  // namespace orvanel
