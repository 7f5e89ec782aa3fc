#pragma once
// Where the log box draws its lines inside its viewport, shared by its parts.

#include <QtGlobal>

namespace txtenc::ui::log_view {

inline constexpr int kSideMargin = 3;
inline constexpr int kTopMargin = 1;
// A visual line is laid out alone at this width, so that it never wraps again.
inline constexpr qreal kUnlimitedWidth = 1e7;

}  // namespace txtenc::ui::log_view
