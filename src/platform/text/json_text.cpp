#include "platform/text/json_text.hpp"
// Implementation pending.
