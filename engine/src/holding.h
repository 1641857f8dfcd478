// The holding folder's rules shared by every step that puts a file there or reads it back: the
// names of held versions, the moment of holding, and the hold of a version a copy is about to
// replace. Safe from any thread (the copy workers hold what they replace).
#pragma once

// Internal to the engine and its own tests (see ARCHITECTURE.md).
#ifndef ZEMLO_ENGINE_INTERNAL
#error "engine/src holds the engine's internals; a face includes only the zemlo/engine headers"
#endif

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace zemlo {

// The current local time in the two-second packed form, as seconds since the epoch: the time a
// held file carries from the moment it is held.
std::int64_t PackedNowSeconds();

// The moment of holding as a held name gives it: "yyyymmdd-hhnnss", local time.
std::string HoldStamp();

// The name under which a file is held when an earlier version of it is held already:
// "a.txt" -> "a (held 20261215-093000).txt", then "-2", "-3", ... while that name is taken too.
std::string HeldVersionName(std::string_view name, const std::string& stamp, int attempt);

// The name a held file stands for: "a (held 20261215-093000-2).txt" -> "a.txt"; any other
// name stands for itself.
std::string OriginalOfHeldName(std::string_view held_name);

// The time a file had before a rename into the holding folder gave it the moment of holding.
struct TFileTime {
  std::int64_t sec = 0;
  std::int32_t nsec = 0;
  bool known = false;
};

// How a version that is about to be replaced went into the holding folder.
enum class THoldWay : std::uint8_t {
  kNone,    // nothing stood at the path: there is nothing to hold
  kLinked,  // a second name in the holding folder; the file is still at its place
  kMoved,   // renamed into the holding folder (no hard links there): its place is empty now
};

// Holds the file at rel below root (the destination) before a copy replaces it, so that at no
// moment is neither version on the disk: a hard link into the holding folder where the file
// system makes them, else a rename into it (its time then set to the moment of holding). The
// held name follows the hold's rules: the path below the holding folder, or the stamped name
// beside an earlier version; an existing entry is never written over. Nothing but a file or a
// link is held (a folder there fails the copy by itself). *held_rel gets the held path
// (relative to root) and, for a rename, *old_time the time the file had before, so that an
// undone hold can give it back; *warning (never null) a warning line, or empty. False with the
// reason in *err: the file stays as it was.
bool HoldForReplace(FileSystem* fs, std::string_view root, std::string_view rel,
                    const std::string& stamp, THoldWay* way, std::string* held_rel,
                    TFileTime* old_time, std::string* warning, std::string* err);

// Moves the file at rel below root into the holding folder under the hold's rules and gives it
// the moment of holding as its time (a rename only: no copy). *held_rel gets the held path and
// *old_time (may be null) the time the file had before. When the time cannot be set, the file
// goes back and the hold fails; when it cannot go back either, it stays held with the time of
// its last change, and *warning (never null) says so. False with the reason in *err: the file
// stays where it was.
bool MoveIntoHolding(FileSystem* fs, std::string_view root, std::string_view rel,
                     const std::string& stamp, std::string* held_rel, TFileTime* old_time,
                     std::string* warning, std::string* err);

}  // namespace zemlo
