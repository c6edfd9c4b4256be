# The last lines of bench/linux_player.sh and bench/windows_player.sh: each program's median over the
# rounds, from lines "PROGRAM PERCENT" or "PROGRAM PERCENT SERVER_PERCENT" (the Wine server's share
# beside the program), and each player's median above the floor program's (bench/player_floor) when it
# was measured too.
{
  cost[$1] = cost[$1] " " $2
  if (NF > 2) served[$1] = served[$1] " " $3
  if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 }
}

function median(list,   v, k, i, j, t) {
  k = split(list, v, " ")
  for (i = 2; i <= k; ++i)
    for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; --j) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
  return k % 2 ? v[(k + 1) / 2] : (v[k / 2] + v[k / 2 + 1]) / 2
}

function server(p, value) { return p in served ? sprintf("; Wine server %.2f%%", value) : "" }

END {
  for (i = 1; i <= n; ++i) {
    p = order[i]
    m[p] = median(cost[p])
    if (p in served) w[p] = median(served[p])
    if (p ~ /player_floor(\.exe)?$/) floor = p
    printf "median %s: %.2f%% of one core%s\n", p, m[p], server(p, w[p])
  }
  if (floor != "")
    for (i = 1; i <= n; ++i)
      if (order[i] != floor)
        printf "%s above the floor: %.2f%% of one core%s\n", order[i], m[order[i]] - m[floor],
          server(order[i], w[order[i]] - w[floor])
}
