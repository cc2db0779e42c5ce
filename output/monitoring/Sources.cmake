# The monitoring demodulator and the monitoring player (paths relative to output/).
list(APPEND OUTPUT_SOURCES monitoring/MonitoringDecoder.cpp monitoring/MonitoringPlayer.cpp)
