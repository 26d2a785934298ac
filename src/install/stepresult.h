#pragma once

namespace tolvan {

// The outcome of a long operation.
struct StepResult {
    bool success = false;
    friend bool operator==(const StepResult&, const StepResult&) = default;
};

} // namespace tolvan
