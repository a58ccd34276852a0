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

}  // namespace platform
