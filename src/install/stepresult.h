#pragma once

namespace tolvan {

// The outcome of a long operation. No operation of this program breaks off on the user's
// request, so cancelled is false in every result it makes.
struct StepResult {
    bool success = false;
    bool cancelled = false;
    friend bool operator==(const StepResult&, const StepResult&) = default;
};

} // namespace tolvan
