#pragma once

namespace korv {

// Letter case folded as it folds in every code page: A-Z only. Callers that
// compare this way must first make sure both sides are ASCII.
constexpr unsigned ascii_lower(unsigned c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

}  // namespace korv
