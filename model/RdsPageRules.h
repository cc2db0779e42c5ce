#pragma once
// The web walk's rules of the RDS pages, joined to the program's tree by id
// once its builders have run (a node the tree does not have is left out):
// - the RDS displays: the programme service and RadioText segments on air
//   (the RadioText display in effect only while RadioText is on in the
//   running set);
// - each setting is in effect while the switch it depends on is on: the
//   RadioText, the PTYN text, TA and its time-out (with TP), the ECC,
//   language and EWS values, the programme item number's day, hour and
//   minute, the group sequences;
// - "Sending TA now" and the UECP PSN filter are never in effect;
// - the alternative frequencies follow the running set's AF method: method
//   A's entries with method 0, the tuning frequency and both grids with
//   method 1 (which no choice offers), the multiple lists with method 2;
// - the other-network list and its items follow the running set's EON
//   switch and each item's own switches.
class ParamTree;
class TravoxParameters;

void AddRdsPageRules(ParamTree& tree, TravoxParameters& common);
