# Sources of the modulator stages (this folder); the RDS encoder lists its own
# in rds/Sources.cmake.
list(APPEND COMPOSITE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/BandLimitResponse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InputFilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Limiter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MPXModulator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RdsCarrierTables.cpp)
