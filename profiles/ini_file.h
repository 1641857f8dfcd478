// The system side of profile files (reading a regular file with a size limit, whether others may
// read one, the command that makes one private) is the platform's: platform/whole_file.h. This
// header stays for the files that include it by this name.
#pragma once

#include "platform/whole_file.h"
