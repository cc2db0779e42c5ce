# Playout and the stream-synchronised output: the MPX output buffer, the
# adaptive resampler's speed control, the common output stage and the player.
list(APPEND OUTPUT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/MpxOutputBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AdaptiveResampler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OutputStage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TravoxPlayer.cpp
)
