// Whether a run's two folders overlap (one inside the other, or one folder by two paths), which
// the option check refuses.
#pragma once

// Internal to the engine and its own tests (see ARCHITECTURE.md).
#ifndef ZEMLO_ENGINE_INTERNAL
#error "engine/src holds the engine's internals; a face includes only the zemlo/engine headers"
#endif

#include <string>

#include "zemlo/engine/options.h"

namespace zemlo {

class FileSystem;

// Why the folders of options overlap, as ValidateOptions words it, or the empty text when they do
// not: the same folder reached by two paths, the destination inside the source (unless the first
// folder of its path below the source is excluded by name, so that the source's scan never
// enters it) or the source inside the destination. Local folders are told apart by identity, links
// and "." and ".." resolved, walking the folders above each side; a missing destination is placed
// below its deepest existing folder. Share paths are compared as text, ASCII case and the two
// separators alike; a share and a local folder never overlap. Where an identity cannot be had the
// resolved paths are compared as text; a failed look-up alone never makes an overlap.
std::string FolderOverlapMessage(const TSyncOptions& options, FileSystem* fs);

}  // namespace zemlo
