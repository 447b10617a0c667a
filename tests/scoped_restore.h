// A change to this process that lasts for a scope alone.

#pragma once

#include <utility>

// Puts back what a change replaced when it goes out of scope: whoever makes the change hands it
// the function that undoes it, which holds what there was. Functions that make a change return
// one, so that the change cannot outlive its scope.
template <typename Undo> class [[nodiscard]] ScopedRestore {
public:
    explicit ScopedRestore(Undo undo) : undo_(std::move(undo)) {}
    ~ScopedRestore() { undo_(); }
    ScopedRestore(const ScopedRestore&) = delete;
    ScopedRestore& operator=(const ScopedRestore&) = delete;
    ScopedRestore(ScopedRestore&&) = delete;
    ScopedRestore& operator=(ScopedRestore&&) = delete;

private:
    Undo undo_;
};
