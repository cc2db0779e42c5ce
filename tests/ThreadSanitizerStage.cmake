# Which tests of the threaded executables the ThreadSanitizer stage passes
# over (scripts/test.sh), those labelled one_thread or debug_only here, and
# which it keeps to itself, those labelled tsan_only, which the sanitizer
# Debug stage passes over. Included in each test folder after its tests are
# found, like the costs (names not there are passed over); a label set here
# is added to the test's own.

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


# The long tests on a sound card in real time run in one of the two
# sanitizer stages: most of their time is the card's, in which a second
# sanitizer finds little the first did not.
# - The road from the test encoder over loopback UDP to a card runs twice,
#   one card in each stage: the clock-paced card under the address
#   sanitizer; PortAudio on a JACK dummy server, whose callback thread shares
#   the road with the others, under the thread sanitizer (the Debug stage
#   still plays PortAudio on a JACK server in the real sound-card tests and
#   in the program's own).
# - The GPS output's loopback through a JACK server under the thread
#   sanitizer: its callback thread publishes the status the test's thread
#   reads, which the GPS site tests, all on the test's thread beside the NMEA
#   reader's, do not.
# - The monitoring card on a JACK server under the address sanitizer: the
#   thread sanitizer runs the same feed and callback, each on a thread of its
#   own, in the monitoring player's thread test.
foreach(test PlayoutEndToEnd.ClockPacedCard MonitoringCardTest.PlaysOnASecondCardAtItsVolume)
  set_tests_properties(${test} PROPERTIES LABELS debug_only)
endforeach()
foreach(test PlayoutEndToEnd.PortAudioOnAJackDummyServer GpsOnJack.TheLoopbackDelayThroughTheServerIsMeasured)
  set_tests_properties(${test} PROPERTIES LABELS tsan_only)
endforeach()
