#pragma once

namespace tolvan {

// The outcome of a long operation.
struct StepResult {
    bool success = false;
    // It stopped on request at a point where stopping leaves nothing half done.
    bool cancelled = false;
    friend bool operator==(const StepResult&, const StepResult&) = default;
};

} // namespace tolvan
