// Process signals delivered to ordinary code.
//
// Block() must run first in main, before any thread exists, so that every
// thread inherits the mask and only the dispatcher task receives the
// signals; Notify() then calls its function on that task for each arrival.
#pragma once

#include <functional>
#include <initializer_list>

namespace corvane::signals {

void Block(std::initializer_list<int> signals);
// `fn` runs on the dispatcher task; it must not block for long.
void Notify(int signal, std::function<void()> fn);

}  // namespace corvane::signals
