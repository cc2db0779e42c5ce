# Sample reconstruction of the stream decoder: predictor analyses, short and
# legacy predictors, the post-filter, the decoder objects' synthesis and
# worker threads, stream-header handling and block decoding. Added to the
# decoder library.
set(TRAVOX_SYNTHESIS_AVX2_SOURCES synthesis/LpcKernelsAvx2.cpp)
target_sources(travox_codec PRIVATE
  TravoxBlockDecoder.cpp
  synthesis/AdaptivePostFilter.cpp
  synthesis/DecoderWorker.cpp
  synthesis/LegacyDecoder.cpp
  synthesis/DoubleLpcAnalyzer.cpp
  synthesis/FloatLpcAnalyzer.cpp
  synthesis/LegacyPredictor.cpp
  synthesis/LpcKernels.cpp
  synthesis/ShortPredictors.cpp
  synthesis/TaperTable.cpp
  ${TRAVOX_SYNTHESIS_AVX2_SOURCES})
travox_avx2_sources(${TRAVOX_SYNTHESIS_AVX2_SOURCES})
target_link_libraries(travox_codec PUBLIC travox_dsp Threads::Threads)
