// The engine's only way to report: a sink that takes a message and a colour.
// The engine never prints; the command line prints messages, the window styles them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vel {

inline constexpr std::string_view MUTED = "#5c6080";
inline constexpr std::string_view SUCCESS = "#4ec94e";
inline constexpr std::string_view WARNING = "#ffab40";
inline constexpr std::string_view ERROR = "#ff1744";
inline constexpr std::string_view ACCENT = "#00e5ff";
inline constexpr std::string_view ACCENT2 = "#ff4b6e";

// An empty sink means nobody listens.
using LogSink = std::function<void(const std::string& message, std::string_view colour)>;

inline void emit(const LogSink& log, const std::string& message, std::string_view colour) {
    if (log) log(message, colour);
}

}  // namespace vel
