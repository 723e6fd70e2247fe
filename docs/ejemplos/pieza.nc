(pieza de prueba: cuadro de 40 mm en 10 pasadas)
G21 G90 G54
M3 S1200
(pasada 1)
G1 Z-0.1 F100
G1 X40 F300 ; lado 1
G1 Y40
G1 X0
G1 Y0
(pasada 2)
G1 Z-0.2 F100
G1 X40 F300 ; lado 1
G1 Y40
G1 X0
G1 Y0
(pasada 3)
G1 Z-0.3 F100
G1 X40 F300 ; lado 1
G1 Y40
G1 X0
G1 Y0
(pasada 4)
G1 Z-0.4 F100
G1 X40 F300 ; lado 1
G1 Y40
G1 X0
G1 Y0
(pasada 5)
G1 Z-0.5 F100
G1 X40 F300 ; lado 1
G1 Y40
G1 X0
G1 Y0
(pasada 6)
G1 Z-0.6 F100
G1 X40 F300 ; lado 1
G1 Y40
G1 X0
G1 Y0
(pasada 7)
G1 Z-0.7 F100
G1 X40 F300 ; lado 1
G1 Y40
G1 X0
G1 Y0
(pasada 8)
G1 Z-0.8 F100
G1 X40 F300 ; lado 1
G1 Y40
G1 X0
G1 Y0
(pasada 9)
G1 Z-0.9 F100
G1 X40 F300 ; lado 1
G1 Y40
G1 X0
G1 Y0
(pasada 10)
G1 Z-0.10 F100
G1 X40 F300 ; lado 1
G1 Y40
G1 X0
G1 Y0
G0 Z5
M5
