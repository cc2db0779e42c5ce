# The GPS-synchronised output: the NMEA time reader, pulse detection and
# pairing, the loopback delay measurement and the output itself (paths
# relative to output/).
list(APPEND OUTPUT_SOURCES
  gps/NmeaTimeReader.cpp
  gps/PulseAlignment.cpp
  gps/PulseDetector.cpp
  gps/LoopbackDelay.cpp
  gps/GpsSyncedSoundcardOutput.cpp
)
