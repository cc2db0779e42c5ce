#pragma once
// The interface rules of the decoder's own pages, joined to the program's
// tree by id once its builders have run: what the walks keep up to date
// besides the copied values.
//
// Every interface walk:
// - the widths, heights, scopes and the stored, writable and local flags the
//   builders gave stay as given;
// - the "Output" heading is shown; the output's waveform and composite
//   displays are hidden in low-bandwidth mode (a switch out of effect is off);
// - the GPS device name is offered only for a custom device (choice -1), the
//   system-clock offset only for the system clock (-2), the baud rate for
//   every choice but the system clock;
// - the measured loss shows the decoder's current measurement;
// - the two RDS override warnings hold their fixed texts;
// - the line "Last received ancillary data" takes the latest text.
//
// The web walk puts each setting in or out of effect by the settings it
// depends on: the web settings follow the web server switch, the test signal
// the test tone, the tilt constants their switches, the demodulated output
// its switch; with decoding off the ports, the delay, the backup player, GPS
// and the signal checks are out of effect (and what hangs on them with
// them); the backup player's details need a backup file, the short-drops
// settings their switch, the GPS settings and status lines the GPS switch;
// the protection switch needs a stream key, the key the switch; the two key
// buttons need a typed password or key; the RDS override's source needs
// the override, the injection level a source with its own level, the
// composite warning a composite source.
//
// The update walk alone keeps the backup player's switch-off level at or
// below its switch-on level, after a change of it.
//
// The display refresh after a load sets the software version, the two
// feedback values and the synchronisation status lines from what the running
// side holds.
class ParamTree;
class TravoxParameters;

void AddDecoderInterfaceRules(ParamTree& tree, TravoxParameters& common);
