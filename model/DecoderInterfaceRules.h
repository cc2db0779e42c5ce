#pragma once
// The interface rules of the decoder's own pages, joined to the program's
// tree by id once its builders have run: what the copy walk and the page
// walks keep up to date besides the copied values.
//
// - The "Output" heading is shown.
// - The output's waveform and composite displays are hidden in low-bandwidth
//   mode.
// - The GPS device name is offered only for a custom device (choice -1), the
//   system-clock offset only for the system clock (-2), the baud rate for
//   every choice but the system clock.
// - The measured loss shows the decoder's current measurement.
// - The two RDS override warnings always hold their fixed texts.
class ParamTree;
class TravoxParameters;

void AddDecoderInterfaceRules(ParamTree& tree, TravoxParameters& common);
