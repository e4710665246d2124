// The engine's start-up registration of its domain, in one place so that
// the program and the in-process API tests register the same things in the
// same order: the use-case framework, the object kinds and their seams,
// then the use cases (recovery before networks, whose journalled creates
// the replay finds) and the pipeline kinds.
#pragma once

namespace corvane::engine::wiring {

// Once, before any thread starts and before the first use-case run.
void RegisterDomain();

}  // namespace corvane::engine::wiring
