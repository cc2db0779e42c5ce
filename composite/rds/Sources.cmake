# The local RDS encoder.
list(APPEND COMPOSITE_SOURCES
  rds/DynamicText.cpp
  rds/RDS.cpp
  rds/RdsBlockCoding.cpp
  rds/RdsCharacterSet.cpp
  rds/RdsClockTime.cpp
  rds/RdsEonData.cpp
  rds/RdsGroupEncoder.cpp
  rds/RdsPsGroups.cpp
  rds/RdsPtyNameGroups.cpp
  rds/RdsRadioTextGroups.cpp
  rds/RdsReceivedGroupStore.cpp
  rds/RdsSignalGenerator.cpp
  rds/RdsSwitchingGroups.cpp
  rds/RdsTextBuffers.cpp
  rds/RdsTextFormatter.cpp
  rds/RdsTextSource.cpp
  rds/RdsTextTiming.cpp)
