#include "music/player.h"
