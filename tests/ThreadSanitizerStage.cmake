# Which tests of the threaded executables the ThreadSanitizer stage passes
# over (scripts/test.sh): those labelled one_thread here. Included in each
# test folder after its tests are found, like the costs (names not there are
# passed over); a label set here is added to the test's own.

# Tests that start no thread and call nothing that does: measurements on
# sample buffers in the test's own thread. The thread sanitizer has no
# second thread to find a race with; the sanitizer Debug stage runs them
# (57 s there). Under the thread sanitizer they took 165 s of the stage's
# test time on two cores, 91 s of it LoopbackDelay.
foreach(test
    LoopbackDelay.TheReferenceIsTheDefinedSignal
    LoopbackDelay.AKnownDelayIsMeasuredToAFractionOfASample
    LoopbackDelay.SwitchedOffOrSilentItMeasuresNothing
    PulseAlignment.EightIntervalsWithinToleranceMakeThePulsesRegular
    PulseAlignment.PulsesArePairedWithTheNmeaSeconds
    PulseAlignment.AFoundPulseSoonAfterAMadeUpOneOnlyMovesIt
    PulseDetector.EdgesAreFoundToASixteenthOfASample
    PulseDetector.HoldsOffHalfASecondAndIgnoresFallingEdges
    PulseDetector.ASilentPulseInputClearsThePulseState
    Spectrum.WindowCoefficientsFollowTheClosedForm
    Spectrum.ToneLevelsMatchADirectTransform
    Spectrum.WhiteNoiseLevelsMatchADirectTransform
    Spectrum.PictureOfAToneAndOfSilence
    Spectrum.BandAndColumnLimits
    Spectrum.SizeLabelAndValueAreFixed)
  set_tests_properties(${test} PROPERTIES LABELS one_thread)
endforeach()

