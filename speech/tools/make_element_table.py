#!/usr/bin/env python3
"""Writes speech/element_table_data.cc, the compact form of the speech element table.

Run by developers after changing the table below (the build does not run it):
    python3 speech/tools/make_element_table.py > speech/element_table_data.cc

The compact form is 19 per-field scale bytes followed by one signed delta byte per value in field-major
order (the 69 values of field 0, then the 69 of field 1, ...). A single running sum, started at 0 and never
reset between fields, accumulates the deltas; each value is the running sum after its delta times its
field's scale.
"""
import sys

FIELDS = ["f1", "bw1", "f2", "bw2", "f3", "bw3", "fNasal", "voicingDb", "aspirationDb", "fricationDb",
          "bypassDb", "a1Db", "a2Db", "a3Db", "a4Db", "nasalDb", "a56Db", "duration", "dominance"]
# Frequencies and bandwidths are stored in steps of 10 or 20 Hz; everything else in whole units.
SCALES = [10, 10, 20, 10, 20, 10, 10] + [1] * 12

# One row per element, the fields in the order of FIELDS.
TABLE = """
   490    60  1480    90  2500   150   270    62     0     0   -19    64    64    47    40   -16    -1     4     2
   790   130  1780    90  2500   150   270    62     0     0   -19    64    61    52    45   -16    -1     5     2
   640    60  1600    90  2500   150   270    62     0     0   -19    64    59    49    43   -16    -1     6     2
   640    60  2020    90  2500   150   270    62     0     0   -19    64    56    52    45   -16    -1     6     2
   790    60   880    90  2500   150   270    62     0     0   -19    64    63    43    36   -16    -1    15     2
   490    60   820    90  2500   150   270    62     0     0   -19    64    59    36    31   -16    -1    10     2
   190    60   760    90  2500   150   270    62     0     0   -19    38   -16   -16   -16   -16    -1    12    26
   190    60   760    90  2500   150   270    62     0     0   -19    38    63    57    52   -16    -1     1    29
   190    60   760    90  2500   150   270    62     0     0   -19   -16   -16   -16   -16   -16    -1     0    26
   190    60  1780    90  2680   150   270     0    60    60   -19   -16   -16   -16   -16   -16    45     4    23
   400    60  2020    90  2560   150   270     0    60    60   -19   -16    45    56    45   -16    35     8    18
   190    60  1780    90  2680   150   270    62     0     0   -19    45   -16   -16   -16   -16    35     8    26
   280    60  1600    90  2560   150   270    36     0    60    51    43    45    40    42   -16    45     4    20
   280    60  1600    90  2560   150   270    62     0     0   -19    43    45    40    42   -16    25     4    20
   190    60  1780    90  2680   150   270    62     0     0   -19    52    52    49    59   -16    15     1    29
   190    60  1780    90  2680   150   270    62     0     0   -19    52    42    38    49   -16    -1     1    26
   640    60  2020    90  2500   150   270    62     0     0   -19    64    56    52    45   -16    -1     4     2
   250    60  2320    90  3200   150   270    62     0     0   -19    64    47    50    45   -16    -1     7     2
   490    60  1480    90  2500   150   270     0     0     0   -19   -16   -16   -16   -16   -16    -1     5    31
   580    60  1420    90  2500   150   270    62     0     0   -19    64    59    47    40   -16    -1    16     2
   400    60  1420    90  2560   150   270     0    32    54    51   -16    14    14   -16   -16    45    12    18
   190    60  1480    90  2620   150   270    62     0     0   -19    49   -16   -16   -16   -16    -1    12    26
   190    60  1480    90  2620   150   270    62     0     0   -19    49    59    54    38   -16    -1     1    29
   190    60  1480    90  2620   150   270    62     0     0   -19    49    49    43    28   -16    -1     2    26
   490    60  1480    90  2500   150   270     0    60    60   -19    49    50    40    36   -16    25     5     9
   400    60  2080    90  2560   150   270    62     0     0   -19    64    50    49    43   -16    -1     6     2
   310    60  2200    90  2920   150   270    62     0     0   -19    64    49    50    45   -16    -1     6     2
   490    60  1480    90  2500   150   270    62     0     0   -19    64    64    47    40   -16    -1     6     2
   790    60   880    90  2500   150   270    62     0     0   -19    64    63    43    36   -16    -1     6     2
   190    60  1780    90  2680   150   270    62     0     0   -19    45   -16   -16   -16   -16    25     4    26
   280    60  2020    90  2560   150   270    62     0     0   -19    43    40    50    40   -16    15     3    20
   190    60  1480    90  2620   150   270     0    60    60   -19   -16   -16   -16   -16   -16    25     8    23
   190    60  1480    90  2620   150   270     0    60    60   -19   -16    64    64    43   -16    25     1    29
   190    60  1480    90  2620   150   270     0    60    60   -19   -16    54    54    33   -16    15     4    23
   460    60  1480    90  2500   150   270    62     0     0   -19    50    40    40    35   -16    -1     8    11
   460    60   940    90  2500   150   270    62     0     0   -19    50    40    40    35   -16    -1     8    11
   480    40  1000   170  2200   120   360    62     0     0   -19    40    44    47   -16    56    -1     8    11
   480    40  1780   300  2620   260   450    62     0     0   -19    49    49    49    34    56    -1     8    11
   480   160   820   150  2800   100   360    52     0     0   -19    34    44    49    14    56    -1     8    11
   610    60   880    90  2500   150   270    62     0     0   -19    64    61    36    29   -16    -1     6     2
   490    60  1480    90  2500   150   270    62     0     0   -19    64    64    47    40   -16    -1     6     2
   490    60   820    90  2500   150   270    62     0     0   -19    64    59    36    31   -16    -1     6     2
   370    60  1000    90  2500   150   270    62     0     0   -19    64    56    42    36   -16    -1     4     2
   370    60  1000    90  2500   150   270    62     0     0   -19    64    56    42    36   -16    -1     6     2
   490    60   820    90  2500   150   270    62     0     0   -19    64    59    36    31   -16    -1     6     2
   790    60  1300    90  2500   150   270    62     0     0   -19    64    61    49    42   -16    -1     6     2
   370    60  1000    90  2500   150   270    62     0     0   -19    64    56    42    36   -16    -1     6     2
   190    60   760    90  2500   150   270     0    60    60   -19   -16   -16   -16   -16   -16    -1     8    23
   190    60   760    90  2500   150   270     0    60    60   -19    38    63    57    52   -16    -1     1    29
   190    60   760    90  2500   150   270     0    60    60   -19    38    52    47    42   -16    -1     2    23
   490    60  1480    90  2500   150   270     0     0     0   -19   -16   -16   -16   -16   -16    -1     6    29
   280    60  1420    90  2560   150   270    62     0     0   -19    43    54    50    47    40    -1     0    30
   490    60  1180    90  1600   150   270    62     0     0   -19    56    49    49   -16   -16    -1    11    10
   490    60  1180    90  1600    70   270    50     0     0   -19    56    49    49   -16   -16    -1    10    10
   400   200  1720    90  2620   220   270     0    32    60   -19   -16    42    42    54    50    45    12    18
   400    60  2200    90  2560   150   270     0    60    60   -19   -16    45    56    45    40    25    12    18
   190    60  1780    90  2680   150   270     0    60    60   -19   -16   -16   -16   -16    50    35     6    23
   400    60  1780    90  2680   150   270     0    60    60   -19   -16    40    42    36    40    25    15    18
   190    60  1780    90  2680   150   270     0    60    60   -19   -16   -16    52    64    40    -1     1    29
   190    60  1780    90  2680   150   270     0    60    60   -19   -16   -16    42    54    30    -1     2    23
   700    60  1360    90  2500   150   270    62     0     0   -19    64    57    45    38   -16    -1     6     2
   250    60   880    90  2200   150   270    62     0     0   -19    64    52    31    24   -16    -1     9     2
   280    60  1420    90  2560   150   270    62     0     0   -19    43    54    50    47    40    -1     4    20
   190    60   760    90  2020   150   270    62     0     0   -19    57    42    35   -16   -16    -1     8    10
   190    60  1480    90  2620   150   270     0    60    60   -19   -16    54    54    33    30    -1    12    18
   250    60  2500    90  2980   150   270    62     0     0   -19    64    47    52    45   -16    -1     7    10
   280    60  1720    90  2560   150   270    40    20    60   -19    43    38    38    50    50    -1     4    20
   280    60  2020    90  2560   150   270    62     0     0   -19    43    40    50    40    30    25     4    20
   280    60  1720    90  2560   150   270    62     0     0   -19    43    38    38    50    30    25     4    20
"""


def main():
    elements = [[int(v) for v in line.split()] for line in TABLE.strip().splitlines()]
    if len(elements) != 69 or any(len(e) != len(FIELDS) for e in elements):
        sys.exit("make_element_table: the table needs 69 rows of %d values" % len(FIELDS))
    deltas = []
    running = 0
    for field, scale in enumerate(SCALES):
        for index, element in enumerate(elements):
            value = element[field]
            if value % scale:
                sys.exit("make_element_table: element %d %s %d is not a multiple of %d"
                         % (index, FIELDS[field], value, scale))
            delta = value // scale - running
            if not -128 <= delta <= 127:
                sys.exit("make_element_table: element %d %s needs a delta of %d"
                         % (index, FIELDS[field], delta))
            deltas.append(delta)
            running += delta
    out = sys.stdout
    out.write("// Generated by speech/tools/make_element_table.py: edit the table there and run it again.\n")
    out.write("#include \"speech/element_table.h\"\n\n")
    out.write("const uint8_t elementTableScales[elementFieldCount] = {%s};\n\n"
              % ", ".join(str(s) for s in SCALES))
    out.write("const int8_t elementTableDeltas[elementFieldCount * elementCount] = {\n")
    for start in range(0, len(deltas), 16):
        out.write("    " + ", ".join(str(d) for d in deltas[start:start + 16]) + ",\n")
    out.write("};\n")


if __name__ == "__main__":
    main()
