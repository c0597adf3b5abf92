# Draws the benchmark's two plots from the data files ok_bench writes into `dir`:
#   frametime.png  frame time against output pixel count, stacked by section
#   ratios.png     section time / floor time for every measured section
# Run: gnuplot -e "dir='bench/results'" bench/plots.gp
if (!exists("dir")) dir = "bench/results"

set terminal pngcairo size 1000,600 font "sans,10"
set datafile separator whitespace

set output dir."/frametime.png"
set title "Frame time by section against output size (median ms)"
set style data histograms
set style histogram rowstacked
set style fill solid 0.85 border -1
set boxwidth 0.6
set key inside left top
set ylabel "ms per frame"
set xlabel "output size" offset 0,-1
set bmargin 5
set grid ytics
plot dir."/frametime.dat" using 3:xtic(1) title "stab", \
     "" using 4 title "fields", \
     "" using 5 title "main", \
     "" using 6 title "blit", \
     "" using 7 title "debris", \
     "" using 8 title "other (CPU, read-back, untimed GL)"

set output dir."/ratios.png"
set terminal pngcairo size 1400,700 font "sans,10"
set bmargin 14
# The labels lean right: room beside the last bar so its label is not cut.
set rmargin 12
set title "Section time / floor time (1 = as cheap as its texture reads)"
unset key
set style histogram clustered
set style fill solid 0.85 border -1
set boxwidth 0.8
set xtics rotate by -60 font "sans,8"
set ylabel "section / floor"
set xlabel ""
set logscale y 2
plot dir."/ratios.dat" using 2:xtic(1) linecolor rgb "#3366aa", 1 with lines dashtype 2 linecolor rgb "#aa3333"
