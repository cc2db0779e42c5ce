#pragma once
// The 19 kHz pilot that an output sends to the transmitter must stay within
// 2 Hz of 19 kHz. Whatever bends it on the way to the card keeps within
// 1.95 Hz, as a share of the speed: the output's speed (the pilot is 19 kHz
// times the speed at which the card plays the buffer) and the pilot the
// buffer's reader generates through a gap, which shares what the speed
// leaves. A speed of 1 + n/19000 moves the pilot by n Hz.
namespace output {

inline constexpr double kPilotBound = 1.95 / 19000.0;

}  // namespace output
