// UserData has no behaviour of its own; this unit anchors its type information in d2_core.
#include "core/utility/user_data.h"
