#pragma once
// The 19 kHz pilot that an output sends to the transmitter must stay within
// 2 Hz of 19 kHz. Whatever bends it on the way to the card keeps within
// 1.95 Hz, as a share of the speed: the output's speed (the pilot is 19 kHz
// times the speed at which the card plays the buffer), the pilot the
// buffer's reader generates through a gap, and the modulator's pilot where
// it carries its phase on into another stream and bends toward that one's,
// which share what the speed leaves. A speed of 1 + n/19000 moves the pilot
// by n Hz.
namespace composite {

inline constexpr double kPilotBoundHz = 1.95;

}  // namespace composite
