# Playout and the stream-synchronised output: the MPX output buffer, the
# adaptive resampler's speed control, the common output stage and the player.
list(APPEND OUTPUT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/MpxOutputBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RingPositions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Junctions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AdaptiveResampler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StreamClockLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StreamLines.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CardTimeAway.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CardSpeedFollower.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OutputStage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TravoxPlayer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StreamSyncedSoundcardOutput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MonitoringOutputLink.cpp
)
# The backup file: the run-time loader of the sound-file library and the
# backup-file player with its switch-over.
list(APPEND OUTPUT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SoundFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BackupFilePlayer.cpp
)
# The sound-card layer: the audio library's owner thread, sound-card streams,
# device lists, the composite output base and the output selection.
list(APPEND OUTPUT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PortaudioBackend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JackHost.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PortaudioWrapper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PortAudioSoundcardStream.cpp
)
list(APPEND OUTPUT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SoundcardEnumerator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JitterCorrectedSoundcardStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FakeSoundcardStream.cpp
)
list(APPEND OUTPUT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/MPXSoundcardOutput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SoundcardOutputSelection.cpp
)
