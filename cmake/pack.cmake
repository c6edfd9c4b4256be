# Packs a binary file into a C++ source holding it as a constant byte array in the player's packed
# form (player/packed_image.h): tokens of literal runs and of copies from earlier output.
# Inputs: INPUT (file), OUTPUT (source to write), SYMBOL (array name; SYMBOLSize is the packed byte
# count), STORAGE (a zero-filled array of the file's size to unpack into; STORAGESize its size).
#
# A token byte below 0x80 is followed by token + 1 literal bytes; a token byte t from 0x80 on copies
# (t & 0x7F) + 3 bytes from distance bytes back (a copy may overlap its own output), the distance less
# one following as an unsigned LEB128 number. The search is greedy: at every byte the longest earlier
# match of up to 130 bytes, by halving the range of lengths (a match of one length implies one of every
# shorter length), copied from its nearest occurrence.
#
# The player ships compressed too (gzip -9), and gzip finds the short repeats in literal bytes itself,
# coding them better than a token with a distance would: so only matches of 16 bytes or more become
# copies (at 3, the packed image is some 950 bytes smaller but the compressed player some 320 bytes
# larger). The nearest occurrence gives the shortest distances, in fewer and more alike bytes.
set(shortestCopy 16)
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
# Every byte as "x" and two hex digits, so that a search only ever matches at a byte's start.
string(REGEX REPLACE "(..)" "x\\1" data "${hex}")

set(packed "")
set(literals "")
set(literalCount 0)
macro(flush_literals)
  if(literalCount GREATER 0)
    math(EXPR token "${literalCount} - 1" OUTPUT_FORMAT HEXADECIMAL)
    string(APPEND packed "${token},${literals}")
    set(literals "")
    set(literalCount 0)
  endif()
endmacro()

set(p 0)
while(p LESS size)
  math(EXPR left "${size} - ${p}")
  set(high 130)
  if(left LESS high)
    set(high ${left})
  endif()
  set(best 0)
  set(bestAt 0)
  set(low ${shortestCopy})
  math(EXPR start "${p} * 3")
  while(low LESS_EQUAL high)
    math(EXPR length "(${low} + ${high}) / 2")
    math(EXPR chars "${length} * 3")
    string(SUBSTRING "${data}" ${start} ${chars} needle)
    # The first occurrence lies before p exactly when an earlier match exists.
    string(FIND "${data}" "${needle}" at)
    if(at LESS start)
      set(best ${length})
      math(EXPR low "${length} + 1")
    else()
      math(EXPR high "${length} - 1")
    endif()
  endwhile()
  if(best EQUAL 0)
    math(EXPR digit "${start} + 1")
    string(SUBSTRING "${data}" ${digit} 2 byte)
    string(APPEND literals "0x${byte},")
    math(EXPR literalCount "${literalCount} + 1")
    if(literalCount EQUAL 128)
      flush_literals()
    endif()
    math(EXPR p "${p} + 1")
  else()
    # The nearest occurrence of the longest match: the last one that starts before p.
    math(EXPR chars "${best} * 3")
    string(SUBSTRING "${data}" ${start} ${chars} needle)
    math(EXPR before "${start} + ${chars} - 3")
    string(SUBSTRING "${data}" 0 ${before} earlier)
    string(FIND "${earlier}" "${needle}" at REVERSE)
    math(EXPR bestAt "${at} / 3")
    flush_literals()
    math(EXPR token "0x80 + ${best} - 3" OUTPUT_FORMAT HEXADECIMAL)
    string(APPEND packed "${token},")
    math(EXPR distance "${p} - ${bestAt} - 1")
    while(distance GREATER_EQUAL 128)
      math(EXPR byte "(${distance} % 128) + 128" OUTPUT_FORMAT HEXADECIMAL)
      string(APPEND packed "${byte},")
      math(EXPR distance "${distance} / 128")
    endwhile()
    math(EXPR byte "${distance}" OUTPUT_FORMAT HEXADECIMAL)
    string(APPEND packed "${byte},")
    math(EXPR p "${p} + ${best}")
  endif()
endwhile()
flush_literals()

string(REGEX MATCHALL "," commas "${packed}")
list(LENGTH commas packedSize)
string(REGEX REPLACE "(([^,]*,){16})" "\\1\n" packed "${packed}")
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${INPUT}; do not edit.\n#include <cstddef>\n#include <cstdint>\n"
  "extern const uint8_t ${SYMBOL}[] = {\n${packed}\n};\n"
  "extern const size_t ${SYMBOL}Size = ${packedSize};\n"
  "alignas(4) uint8_t ${STORAGE}[${size}];\n"
  "extern const size_t ${STORAGE}Size = ${size};\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
