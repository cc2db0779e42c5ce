# Sample reconstruction of the stream decoder: predictor analyses, short and
# legacy predictors, the post-filter, the decoder objects' synthesis and
# worker threads, stream-header handling and block decoding. Added to the
# decoder library.
set(TRAVOX_SYNTHESIS_AVX2_SOURCES synthesis/LpcKernelsAvx2.cpp synthesis/FloatLpcAnalyzerAvx2.cpp)
set(TRAVOX_SYNTHESIS_SOURCES
  synthesis/AdaptivePostFilter.cpp
  synthesis/DecoderWorker.cpp
  synthesis/LegacyDecoder.cpp
  synthesis/DoubleLpcAnalyzer.cpp
  synthesis/FloatLpcAnalyzer.cpp
  synthesis/LegacyPredictor.cpp
  synthesis/LpcKernels.cpp
  synthesis/ShortPredictors.cpp
  synthesis/TaperTable.cpp)
target_sources(travox_codec PRIVATE TravoxBlockDecoder.cpp ${TRAVOX_SYNTHESIS_SOURCES} ${TRAVOX_SYNTHESIS_AVX2_SOURCES})
travox_avx2_sources(${TRAVOX_SYNTHESIS_AVX2_SOURCES})
# Comparison tracing finds nothing to steer by in the sample arithmetic and
# slows it down many times: the fuzz build keeps only the edge counters there.
if(TRAVOX_FUZZ)
  set_property(SOURCE ${TRAVOX_SYNTHESIS_SOURCES} ${TRAVOX_SYNTHESIS_AVX2_SOURCES}
               APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize-coverage=trace-cmp)
endif()
target_link_libraries(travox_codec PUBLIC travox_dsp Threads::Threads)
