// Included first by every header of engine/src: the engine's internals compile only inside the
// engine and its own tests (which define ZEMLO_ENGINE_INTERNAL); a face uses <zemlo/engine/...>.
#pragma once

#ifndef ZEMLO_ENGINE_INTERNAL
#error "engine/src holds the engine's internals; a face includes only the zemlo/engine headers"
#endif
