#pragma once
// Static option tables of the enumerated settings whose choices never change.
// A setting keeps a pointer to the first row (data()) and the number of rows
// it offers, which is all rows of its table unless noted. Rows are listed in
// the order users see them; every row has level 0, is selectable and has
// extra 0. The tables are built before main and destroyed after it returns;
// nothing writes them in between, so any thread may read them.
#include <array>

#include "params/EnumOption.h"

// User rights: bit 0 lets the user see the pages concerned, bit 1 lets the
// user change them ("No" 0, "View" 1, "Edit" 3; never 2). The two tables hold
// equal rows; admin rights and settings rights each use their own.
extern const std::array<EnumOption, 3> AdminRightsOptions;
extern const std::array<EnumOption, 3> SettingsRightsOptions;

// De-emphasis of the demodulated output: none, 50 µs, 75 µs (values 0..2).
extern const std::array<EnumOption, 3> DeemphasisOptions;

// Where the GPS receiver's NMEA sentences come from: -1 a device named by
// text, 1..15 the serial port COMn, -2 the system clock instead.
extern const std::array<EnumOption, 17> GpsDeviceOptions;

// Baud rate of the GPS receiver's serial port; value, key and label are the
// rate.
extern const std::array<EnumOption, 11> GpsBaudRateOptions;

// Test-tone signals of the FM output, in menu order (not value order).
extern const std::array<EnumOption, 12> TestToneOptions;

// RDS programme item number: day 1..31, hour 0..23, minute 0..59.
extern const std::array<EnumOption, 31> PinDayOptions;
extern const std::array<EnumOption, 24> PinHourOptions;
extern const std::array<EnumOption, 60> PinMinuteOptions;

// UECP programme service number of an EON entry: -1 "OFF", then 1..255.
extern const std::array<EnumOption, 256> EonPsnOptions;

// RDS alternative frequencies: method A (0) or method B with several lists
// (2). No row has the value 1.
extern const std::array<EnumOption, 2> RdsAfMethodOptions;

// RDS alternative-frequency codes, values -1..339 in ascending order:
//   -1         no frequency (key "0")
//   0..204     FM code v, 87.5 + 0.1 v MHz (code 0, 87.5 MHz, is not to be
//              used on air but can be chosen)
//   205..339   LF/MF code c = v - 204, sent after the code 250: long wave
//              153..279 kHz, then medium wave in 9 kHz (531..1602 kHz) or
//              10 kHz (530..1720 kHz) steps.
// The two tables differ only in the medium-wave rows.
extern const std::array<EnumOption, 341> RdsAfCodeOptions9k;
extern const std::array<EnumOption, 341> RdsAfCodeOptions10k;
// Rows offered where only an FM frequency makes sense (the AF method B tuning
// frequency): no frequency and the FM codes 0..204.
inline constexpr int kRdsAfFmRowCount = 206;

// RDS programme types: value and key the PTY code 0..31, label the name of
// the European list (RDS) or of the North American list (RBDS).
extern const std::array<EnumOption, 32> RdsPtyOptions;
extern const std::array<EnumOption, 32> RbdsPtyOptions;
