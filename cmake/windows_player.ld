/* Added to the linker's own script for harbor.exe: the unwind tables that the runtime's helpers
   bring along are dropped, since the player neither throws nor unwinds. */
SECTIONS { /DISCARD/ : { *(.eh_frame) } }
INSERT BEFORE .text;
