# Tests of sample reconstruction: predictor analyses and predictors, the
# post-filter, the decoder objects with their worker threads, stream-header
# handling and block decoding.
travox_test(decoder_synthesis_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PredictorAnalysisTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ShortPredictorTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PostFilterTest.cpp
  DEPS travox_codec)
travox_test(decoder_worker_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DecoderWorkerTest.cpp
  DEPS travox_codec
  LABELS threaded)
travox_test(decoder_block_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ClosedLoopTest.cpp ${CMAKE_CURRENT_LIST_DIR}/StreamHeaderTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/BlockDecodingTest.cpp
  DEPS travox_codec travox_test_support)
