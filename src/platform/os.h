// What the program knows about the platform it was built for.
#pragma once

#include <string_view>

namespace platform {

#ifdef _WIN32
inline constexpr bool kWindowsBuild = true;
inline constexpr std::string_view kOsName = "windows";
#else
inline constexpr bool kWindowsBuild = false;
inline constexpr std::string_view kOsName = "linux";
#endif
inline constexpr std::string_view kArchName = "amd64";

// The run's Windows flag: chooses the Windows command forms and CR LF line
// ends in the report. False until the run driver sets it, right after the
// mode check and before any probe runs; read-only afterwards.
bool winOS();
void setWinOS(bool on);

}  // namespace platform
