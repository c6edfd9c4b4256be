#include "player/player.h"

int main() { playerMain(); }
