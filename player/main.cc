/*
 * Hands the command line to playerCommand and returns its status.
 */
#include "player/player.h"

int main(int argc, char** argv) { return playerCommand(argc, argv); }
