#include "apply/kinds.h"
