// Help texts of the decoder's settings, one row per parameter id in id order.
// Ids with the same text share one constant. Texts are HTML fragments: the
// browser interface shows them as they stand.
#include "tables/HelpTextData.h"

#include <iterator>

namespace {

// PARAM_FM_RDS_PTY
constexpr char kHelpText117[] =
    "The type of program that you're broadcasting.\n"
    "\n"
    "Many receivers can automatically search for some type of broadcast, such as a news broadcast. "
    "If you don't always broadcast the same type of program and you want to update this setting, "
    "make sure that Dynamic PTY is enabled.\n"
    "\n"
    "The list of PTY codes is very different for RDS (EBU, used in Europe) and RDBS which is used in "
    "the US. The PTY codes are changed when you change the Pre-emphasis time.";

// PARAM_FM_RDS_DynamicPTY
constexpr char kHelpText118[] =
    "The PTY changes regularly.";

// PARAM_FM_RDS_PI
constexpr char kHelpText119[] =
    "The PI code of your radio station.\n"
    "\n"
    "The PI code controls things like automatic switching to Alternative Frequencies,. It's "
    "important to set this up correctly. Here's why:  If you use the same code as another station in "
    "your area, you might 'steal' listeners from them (they automatically switch to your station if "
    "its reception is better), or you might loose listeners to them in areas where their signal is "
    "better. Beside this, this is extremely annoying to listeners. If you change your code at a "
    "later time, some radios where your station has been programmed on a preset button may turn the "
    "sound off because they 'think' it's the wrong station, even if reception is perfect. Only "
    "reprogramming the preset button helps in that case - but no all listeners will understand this. "
    " PI codes are regulated differently in different countries, please check with your local "
    "authorities what you need to do.\n"
    "\n"
    "The PI code needs to be entered as a hexadecimal number. The default is FFFF, which means that "
    "it should be disabled - but not al receivers adhere to this.\n"
    "\n"
    "The first 2 digits of the PI code are a country code, but again, many receivers ignore it. "
    "Whatever you do, make sure that the last 2 digits are unique in your area, and that they are "
    "not FF.";

// PARAM_FM_RDS_TP
constexpr char kHelpText120[] =
    "Traffic Protocol: This radio station broadcasts Traffic Announcements (RDS TA).";

// PARAM_FM_RDS_TA
constexpr char kHelpText121[] =
    "Traffic Announcement: Currently traffic information is being broadcast.\n"
    "\n"
    "Receivers will switch to this station, even overriding other audio sources such as CD's, USB "
    "sticks, memory cards and cassette tapes, and adjust the audio volume. Make sure to turn it off "
    "when the announcement is finished!";

// PARAM_FM_RDS_Music
constexpr char kHelpText122[] =
    "RDS Music flag.";

// PARAM_FM_RDS_ArtificialHead
constexpr char kHelpText123[] =
    "RDS Artificial Head flag.";

// PARAM_FM_RDS_Compressed
constexpr char kHelpText124[] =
    "RDS Compressed flag.";

// PARAM_FM_RDS_RadioTextEnabled
constexpr char kHelpText125[] =
    "Enables broadcasting the RDS RadioText.";

// PARAM_FM_RDS_ClockTimeEnabled
constexpr char kHelpText126[] =
    "Broadcasts the current date and time, once per minute.\n"
    "\n"
    "A receiver can use this to adjust its clock.";

// PARAM_FM_RDS_AltFreq1
constexpr char kHelpText127[] =
    "List of upto 25 alternative frequencies.\n"
    "\n"
    "Some radios use this list to check which other frequencies to scan for a stronger signal. "
    "However, most radios seem to rely solely on the RDS PI.";

// PARAM_DSO_Volume
constexpr char kHelpText153[] =
    "Controls the overall level of the MPX output. Normally this would be set such that peaks are "
    "well controlled and the pilot level is close to the setting configured in &ldquo;FM Options "
    "&gt; Stereo Generator &gt; Pilot Volume&rdquo; under the main configuration menu.";

// PARAM_fmoutputtilt_on
constexpr char kHelpText461[] =
    "Enables or disables tilt correction on the FM output.";

// PARAM_fmoutputtilt_rc
constexpr char kHelpText462[] =
    "RC value of the first highpass filter.Tilt is often caused by a Resistor and Capacitor (RC) "
    "circuit, which acts as a highpass filter. For example, a sound card might use an RC circuit to "
    "remove DC offset from a signal. Unfortunately, this also reduces the audio quality and makes "
    "processing more difficult.The tilt correction filter in Zanvik Qelt inverts the effect of an RC "
    "circuit, thus restoring the original signal (except for the DC offset).This slider sets the RC "
    "value of the RC circuit to be inverted.";

// PARAM_WebserverEnable
constexpr char kHelpText524[] =
    "Enables the web interface.\n"
    "\n"
    "Important: At this moment the web interface is NOT protected against unauthorized use. Anyone "
    "can get in and change settings. So DO NOT USE THIS on a system with an open internet "
    "connection.\n"
    "\n"
    "Both enabling and disabling the web interface requires a restart!";

// PARAM_WebserverPort
constexpr char kHelpText525[] =
    "Web interface port number.\n"
    "\n"
    "The port number at which the web interface can be reached. To access it, go to "
    "http://ip_address_of_pc:port/\n"
    "\n"
    "So for example, on a local pc with the web host configured at port 8080 you can use "
    "http://127.0.0.1:8080/ .";

// PARAM_FM_RDS_DecodeLatin
constexpr char kHelpText544[] =
    "Texts are entered using the standard Windows ASCII table.\n"
    "\n"
    "Converts special characters, assuming that they are entered using the standard (Windows-1252) "
    "character mapping.\n"
    "\n"
    "If this is disabled, characters are transmitted unchanged - so then it is assumed that the RDS "
    "character set is used.";

// PARAM_WebServer_Whitelist
constexpr char kHelpText4121[] =
    "Whitelist of IP addresses for web interface access.\n"
    "\n"
    "The IP addresses in this list can access the web interface. There are several ways to specify "
    "IP address ranges, here are some examples: 127.0.0.1 Just 127.0.0.1. 192.*.*.* Any address that "
    "starts with 192. 192.0.0.0/8 Only check the first 8 bits, so any address that starts with 192. "
    "192/8 Only check the first 8 bits, so any addres that starts with 192. 127.0.0.1, "
    "192.168.100.101 Those two addresses.";

// PARAM_FM_RDS_PTYNEnabled
constexpr char kHelpText5224[] =
    "Enables sending of the PTYN text.";

// NOSAVEPARAM_RdsPtynText
constexpr char kHelpText5225[] =
    "Text field to specify the PTY in more detail.\n"
    "\n"
    "This can be used to transmit an 8-character PTYN text that will be displayed on receivers, "
    "usually instead of the PTY code. For example, the PTY code, which needs to be selected from a "
    "(limited and sometimes outdated) list of 31 entries, might be SPORT. And the PTYN text could "
    "then be FOOTBALL.\n"
    "\n"
    "Receivers will still filter based on the PTY value.";

// PARAM_FM_RDS_TA_TIMEOUT_ON
constexpr char kHelpText5226[] =
    "Automatically turns TA off after TA timeout.\n"
    "\n"
    "If for some reason TA is not turned off, this will turn it off automatically after some time.";

// PARAM_FM_RDS_TA_TIMEOUT_VALUE
constexpr char kHelpText5227[] =
    "The timeout after which TA is turned off automatically.";

// PARAM_fm_calibrate_hightilt_on
constexpr char kHelpText5256[] =
    "Enables Highs correction.\n"
    "\n"
    "Some sound cards have a lowpass filter that affects the highest frequencies that are needed for "
    "FM (the stereo/RDS area). This checkbox enables compensation for that.";

// PARAM_fm_calibrate_hightilt_rc
constexpr char kHelpText5257[] =
    "Highs correction value.\n"
    "\n"
    "See High frequency dropoff. To properly set up this value, a good quality analyser is needed - "
    "many analyzers aren't completely flat themselves and are not suitable, in those cases it's "
    "probably safer to just stick with what the sound card does.";

// PARAM_TRVX_PasswordProtectStream
constexpr char kHelpText5349[] =
    "Encodes the stream to make it hard for external parties to take over the stream.\n"
    "\n"
    "(We say \"make it hard\" because in the end, anything can be hacked).";

// PARAM_TRVX_Key
constexpr char kHelpText5350[] =
    "Hash code used for encoding the stream.\n"
    "\n"
    "This code must be the same on the encoder and all decoders.\n"
    "\n"
    "In general it's a bad idea to show this code... But: You need it if you ever want to add an "
    "extra decoder to your stream. And if someone has access to this interface, they can interfere "
    "with everything already.";

// PARAM_UECP_EonPsnSelection_on
constexpr char kHelpText5896[] =
    "Enables EON transmission.";

// PARAM_UECP_EonPsnSelection_S000
constexpr char kHelpText5897[] =
    "PSN filter value.\n"
    "\n"
    "The UECP (Remote) data with this PSN value will overrule the settings in the user interface.";

// PARAM_FM_RDS_ECC_ON
constexpr char kHelpText5910[] =
    "Enables transmission of the ECC code.";

// PARAM_FM_RDS_ECC
constexpr char kHelpText5911[] =
    "Sets the ECC code (hex).";

// PARAM_FM_RDS_EWS_ON
constexpr char kHelpText5912[] =
    "Enables transmission of the EWS (Emergency Warning System) code.\n"
    "\n"
    "Do not use this unless you know what you're doing. This is part of the Emergency Warning System "
    "which is used in some countries. Special receivers are placed in homes that sound an alarm in "
    "case of a disaster (nuclear disaster, forest fire, ...).";

// PARAM_FM_RDS_EWS
constexpr char kHelpText5913[] =
    "Sets the EWS ID (hex).";

// PARAM_FM_RDS_AFAB
constexpr char kHelpText5914[] =
    "Selection of the AF method: A, B or B for retransmission on multiple frequencies.\n"
    "\n"
    "AF method A is simple: You can select upto 25 frequencies that carry the exact same content. A "
    "receiver can always switch between these frequencies.\n"
    "\n"
    "AF method B makes it possible to specify which frequencies carry the same content, and which "
    "frequencies carry localized (sometimes different) versions of the same content. A receiver "
    "should not switch (depending on settings that the user can sometimes overrule) to a frequency "
    "that carries a localized version of the same station, at moments when the content is different "
    "from the frequency that the user is listening on.\n"
    "\n"
    "AF method B for retransmission is a special case: If the content of a station is rebroadcast "
    "elsewhere where there is no separate RDS encoder available, then the first station needs to "
    "transmit the AF method B lists for multiple stations.";

// PARAM_FM_RDS_AFB_TUNINGFREQ
constexpr char kHelpText5915[] =
    "The AF method B tuning frequency.\n"
    "\n"
    "For AF method B encoding, the RDS encoder needs to know the frequency that the signal will be "
    "transmitted on. So, fill in your own frequency here.";

// PARAM_FM_RDS_PIN_ON
constexpr char kHelpText6328[] =
    "Enables transmission of the PIN (Programme Item Number).\n"
    "\n"
    "The scheduled broadcast start time and day of the month is transmitted with this. This way, a "
    "receiver can see when a specific program starts and ends. It can for example be used to record "
    "a program, even if the start/end time changes (like VPS for video recorders).";

// PARAM_FM_RDS_PIN_DAY
constexpr char kHelpText6329[] =
    "The PIN on day of the month.";

// PARAM_FM_RDS_PIN_HOUR
constexpr char kHelpText6330[] =
    "The PIN on hour of the day.";

// PARAM_FM_RDS_PIN_MINUTE
constexpr char kHelpText6331[] =
    "The PIN on minute of the hour.";

// PARAM_UECP_EonPsnPi_S000
constexpr char kHelpText6391[] =
    "EON PI code.";

// PARAM_UECP_EonPsnPty_S000
constexpr char kHelpText6403[] =
    "EON PTY value.";

// PARAM_UECP_EonPsnPin_S000
constexpr char kHelpText6415[] =
    "EON PIN code.";

// PARAM_UECP_EonPsnTa_S000
constexpr char kHelpText6427[] =
    "Current EON TA value.\n"
    "\n"
    "See also 14B burst.";

// PARAM_UECP_EonPsnTp_S000
constexpr char kHelpText6439[] =
    "EON TP setting.";

// PARAM_UECP_EonPsnAf_S000
constexpr char kHelpText6451[] =
    "List of EON AF frequencies.\n"
    "\n"
    "Several EON AF methods can be used and combined here.\n"
    "\n"
    "Method 4 is used for AF method A data, and looks like this: \"4 91.1 92.2 93.3\". The number of "
    "frequencies can be anything upto 25.\n"
    "\n"
    "Methods 5, 6, 7 and 8 are used for AF method B pairs, and are entered as the method number plus "
    "2 frequencies in the correct AF method B order. So, if you want to transmit 2 pairs using "
    "method 5 and 6, you might type \"5 91.1 92.2 6 94.4 93.3\".";

// PARAM_UECP_EonPsnPs_S000
constexpr char kHelpText6463[] =
    "EON PS text.";

// PARAM_UECP_EonPsnLink_S000
constexpr char kHelpText6475[] =
    "EON link value.";

// PARAM_UECP_EonOn_S000
constexpr char kHelpText6487[] =
    "Enables transmission of this line of EON data.\n"
    "\n"
    "Note: No EON data will be transmitted if the PI code is not set, either via this interface or "
    "via UECP (Remote).";

// PARAM_UECP_EonFilterOnPSN
constexpr char kHelpText6499[] =
    "Filters EON data based on PSN numbers in UECP (Remote) data.";

// NOSAVEPARAM_Rds_AFBMULTIPLE_STRING_SAME_0
constexpr char kHelpText6526[] =
    "List of frequencies that carry the same content as Main.\n"
    "\n"
    "Example: 90.1 91.5 93.2";

// NOSAVEPARAM_Rds_AFBMULTIPLE_STRING_REGIONAL_0
constexpr char kHelpText6536[] =
    "List of frequencies that carry regional variants of same content as Main.\n"
    "\n"
    "Example: 95.5 96.6";

// PARAM_FM_RDS_LAN_ON
constexpr char kHelpText6591[] =
    "Enables transmission of the language code.";

// PARAM_FM_RDS_LAN
constexpr char kHelpText6592[] =
    "Sets the language code (hex).";

// PARAM_FM_RDS_GS_ON
constexpr char kHelpText6596[] =
    "Enables the RDS Group Sequence.\n"
    "\n"
    "The Group Sequence can be used to specify exactly which RDS groups must be transmitted in what "
    "order, and what should be transmitted if a specific group isn't available.";

// PARAM_FM_RDS_GS
constexpr char kHelpText6597[] =
    "The group sequence to be transmitted.\n"
    "\n"
    "Example: 0A 2A 0A 8A\n"
    "\n"
    "This will transmit a lot of 0A (PS text) groups, and only a small number of 2A (RT text) "
    "groups. 8A is normally used for TMC (traffic information for navigation systems), but it's only "
    "available if 8A group data is sent. See also Extended group sequence.";

// PARAM_FM_RDS_EXGS
constexpr char kHelpText6598[] =
    "Extended Group Sequence information.\n"
    "\n"
    "Example: 8A: 3A 1A\n"
    "\n"
    "If in Group sequence, group 8A is encountered but no 8A data is available, then this list means "
    "that it needs to try to transmit a 3A group. If there's also no 3A data, then it should "
    "transmit a 1A group.\n"
    "\n"
    "Multiple such fall-through lists can be separated with a / . (Example: 8A: 3A / 9A: 1A).";

// PARAM_PSN_SendPIN_S000
constexpr char kHelpText6599[] =
    "Enables transmission of EON PIN data for this channel.";

// PARAM_PSN_SendLinkage_S000
constexpr char kHelpText6611[] =
    "Enable EON link value transmission for this channel.";

// PARAM_PSN_SendBurst14B_S000
constexpr char kHelpText6623[] =
    "Enables 14B burst transmissions when the TA value changes.";

// PARAM_TRVX_gps_stamping_enabled
constexpr char kHelpText6679[] =
    "Enables GPS time stamping. Requires a GPS receiver!\n"
    "\n"
    "With GPS time stamping, you can keep transmitters in a Single Frequency Network (SFN) in sync, "
    "within about 1 microsecond (1 millionth of a second).\n"
    "\n"
    "You have a Single Frequency Network if you have multiple transmitters that transmit at the "
    "exact same frequency with overlapping reception areas. By precisely adjusting the delay between "
    "the transmitter, taking the speed of light, where signals from both transmitters are about "
    "equal in strength and where large groups of potential listeners are into account, you can make "
    "sure that on a line between the transmitters there's good reception, and the signals do not "
    "interfere with each other.\n"
    "\n"
    "Note: This is NOT needed for RDS AF switching!";

// PARAM_TRVX_GpsNmeaDeviceSelection
constexpr char kHelpText6759[] =
    "Selects a GPS NMEA device.\n"
    "\n"
    "In most cases, a driver is needed to talk to GPS receivers, which typically have an RS232-type "
    "interface, to make them work via USB. (If you have an RS232 interface on your pc, you can "
    "probably use it directly.)\n"
    "\n"
    "When selecting a COM port, it will be opened at 9600 baud, 8 bits, Negative parity, 1 stop bit. "
    "For any other settings use Name.";

// PARAM_TRVX_GpsNmeaDeviceName
constexpr char kHelpText6760[] =
    "Selects an NMEA input file/name.\n"
    "\n"
    "Usually, you should select a COM port in GPS NMEA device. If the NMEA is routed in some other "
    "way, or if the standard COM port settings are incorrect, selecting the name might work.";

// NOSAVEPARAM_RdsPS
constexpr char kHelpText9041[] =
    "The Program Service text (8 characters)\n"
    "\n"
    "According to the original RDS specification, the PS text should be static, and its intended use "
    "is to display the station name. However, most stations use this text to broadcast lots of "
    "things beside the stations name, such as traffic information, phone numbers, even "
    "advertisements. Please be aware that certain receivers - mainly in cars - do not display "
    "quickly changing texts because it is seen as a danger because it could distract the driver.\n"
    "\n"
    "Tarnwell can broadcast a constant (not changing) text, as is officially mandated by the RDS "
    "specification, but it also supports a lot of extra features such as alternating texts, "
    "scrolling texts, and dynamically inserted texts such as the name of the current song.\n"
    "\n"
    "Note that the RDS transmission speed is very low (at most 22 characters per second), so "
    "building up the texts can take some time. Because the RDS signal is very weak, bad reception, "
    "especially for (moving) car radios, often leads to missing parts, which means that - even when "
    "the reception is good - texts need to be transmitted at least two times to be displayed. Many "
    "radios even ignore texts (or portions thereof) that are not transmitted at least two times. "
    "This lowers the effective transmission speed to 11 characters per second. So it can take a lot "
    "of time before all the texts are displayed properly. The line is also shared between different "
    "types of data (RDS PS text, Link error '9043', RDS ClockTime, ...). Tarnwell's RDS encoder "
    "contains an automatic priority mechanism, which lets texts that have just been changed take "
    "more bandwidth.\n"
    "\n"
    "The descriptions below are valid for both types of texts, although some (such as scrolling) are "
    "not useful for RadioText due to the slow transmission speed.\n"
    "\n"
    "Many radios can only display a limited set of characters: Basically the letters A-Z "
    "(capitals/upper case only!), the numbers 0-9 and some special characters such as /, \\, -, &lt; "
    "and &gt;. This is mainly an issue for PS texts, because they are also displayed on cheap LCD "
    "displays on car radios. So especially for PS texts, only use the characters listed above. "
    "(Lower case characters are automatically converted to upper case by all the receivers that we "
    "tested).\n"
    "\n"
    "Constant texts To transmit a constant text, just type that text in the appropriate field (PS "
    "Text or RadioText) in the interface.\n"
    "\n"
    "The PS Text must be at most 8 characters, the RadioText can be up to 64 characters. Any extra "
    "characters are ignored.\n"
    "\n"
    "Example:   &nbsp;&nbsp;POWER-FM\n"
    "\n"
    "Alternating texts To show different alternating texts, write all the texts you want to be "
    "displayed in the appropriate field in the interface. Split the different parts with a / "
    "character.\n"
    "\n"
    "Example: &nbsp;&nbsp;POWER-FM/88.5 FM (Note: The . character will be replaced by a space on "
    "radios that cannot display a .)\n"
    "\n"
    "By default, every part of the text will be displayed for 5 seconds.\n"
    "\n"
    "Changing the timing of alternating texts To change the amount of time a text is displayed, put "
    "the requested time in front of the text, as follows:  1.5s:POWER-FM   Displays the text "
    "POWER-FM for 1.5 seconds. When specifying a   time in seconds, Tarnwell will automatically make "
    "sure that the text is transmitted at   least twice so radios can receive it properly, even if "
    "that takes longer than the specified time.    3t:POWER-FM   Transmits this text 3 times. "
    "Tarnwell will transmit this text   3 times, then switch to the next text. Note that it is "
    "possible to use 1t here, but it will lead   to bad reception on many radios.  Example: "
    "&nbsp;&nbsp;3s:POWER-FM/1.5s:88.5 FM Displays POWER-FM for 3 seconds, then 88.5 FM for 1.5 "
    "seconds.\n"
    "\n"
    "Scrolling texts Due to the slow transmission times, scrolling is only useful for PS texts. "
    "Transmitting a PS text takes at least (2 transmissions * 8 characters / 22 characters per "
    "second) = 0.72 seconds. (For RadioText that's 2 * 64 / 22 = 5.8 seconds, which makes scrolling "
    "useless.)\n"
    "\n"
    "For left scrolling, add a &lt; character at the front of your text. To scroll at higher speeds, "
    "add multiple &lt; characters. Right scrolling is also possible, use &gt; for that.\n"
    "\n"
    "Examples:   &nbsp;&nbsp;&lt;THE BEST HITS IN TOWN   &nbsp;&nbsp;&lt;&lt;THE BEST HITS IN TOWN "
    "AT HIGH SPEED   &nbsp;&nbsp;3s:POWER-FM/1.5s:88.5 FM/&lt;THE BEST HITS IN TOWN\n"
    "\n"
    "The scrolling speed can also be adjusted using timing settings:   &nbsp;&nbsp;3t:&lt;&lt;THE "
    "BEST HITS IN TOWN\n"
    "\n"
    "In the previous example, the first and last characters are displayed only very briefly. There "
    "are two possibilities to solve this.\n"
    "\n"
    "Adding spaces:   &nbsp;&nbsp;3t:&lt;&lt;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;THE BEST HITS IN "
    "TOWN&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;(ends here)\n"
    "\n"
    "But it's also possible to specify different timings for different monents of the scrolling. "
    "That makes it possible to display the start and end longer than intermediate parts.\n"
    "\n"
    "Instead of using just 2s: which sets the display time for every part of the scrolling, "
    "different values can be set for different positions.\n"
    "\n"
    "During scrolling, the first position is called '1', the second '2' etc. The last position is "
    "also known as '-1', the one before that as '-2', etc.\n"
    "\n"
    "So what you want is to display positions '1' (start) and '-1' (end) for 1.5 seconds, and "
    "everything in between (2 up to -2) should be broadcast 2 times (the minimum for good "
    "reception). That can be done as follows: 1=1.5s,2..-2=2t,-1=1.5s:\n"
    "\n"
    "Examples:   &nbsp;&nbsp;1=1.5s,2..-2=2t,-1=1.5s:&lt;THE BEST HITS IN TOWN   "
    "&nbsp;&nbsp;3s:POWER-FM/1.5s:88.5 FM/1=1.5s,2..-2=2t,-1=1.5s:&lt;&lt;THE BEST HITS IN TOWN\n"
    "\n"
    "Word wrapping texts Instead of using scrolling, you can also use word wrapping. That way you "
    "can type a longer text, and the words will all be displayed separately.\n"
    "\n"
    "Word-wrapping is enabled by adding two pipe &#x7c;&#x7c; characters.\n"
    "\n"
    "Example:   &nbsp;&nbsp;&#x7c;&#x7c;THIS TEXT IS WORD WRAPPED\n"
    "\n"
    "Again, it's possible to adjust the time that a word is displayed:   "
    "&nbsp;&nbsp;1.5s:&#x7c;&#x7c;THIS TEXT IS WORD WRAPPED\n"
    "\n"
    "If a word does not fit on the display (for PS texts if it's longer than 8 characters), the "
    "remaining characters are truncated. To avoid that, you can combine word wrapping with "
    "scrolling.\n"
    "\n"
    "Combining word-wrapping and scrolling If you combine word wrapping with scrolling, every word "
    "in a text is displayed separately. If it does not fit on the display, scrolling is used to "
    "display the whole word.\n"
    "\n"
    "Example:   &nbsp;&nbsp;&#x7c;&#x7c;&lt;TRANSMISSION IS A LONG WORD\n"
    "\n"
    "Now the scrolling problem from before re-appears: The start and end of the word are displayed "
    "only very briefly. This can be solved using the timing settings described for scrolling.\n"
    "\n"
    "So, to display the text, every word 1.5 seconds, but if a word scrolls its start (1) and end "
    "(-1) should be displayed 1 second, and the parts in between (2 up to -2) should be broadcasted "
    "2 times, that leads to: 0=1.5s,1=1s,2..-2=2t,-1=1s:\n"
    "\n"
    "Example:   &nbsp;&nbsp;1.5s,1=1s,2..-2=2t,-1=1s:&#x7c;&#x7c;&lt;TRANSMISSION IS A LONG WORD   "
    "Including dynamic texts Dynamic texts can be used to include all kinds of changing information "
    "in your RDS texts. For example the name of the song that's currently playing, the current "
    "temperature, the weather forecast, you name it.\n"
    "\n"
    "Tarnwell enables you to include this type of data, as long as you can make the text available "
    "in a file. If you have that, there are 4 ways of including data from a file into your RDS text:\n"
    "\n"
    " \\R\"C:\\Filename.txt\"     Reads raw (unformatted) text from C:\\Filename.txt, converts it to "
    "capitals, and inserts it here in the     RDS text.\n"
    "\n"
    "     \\r\"C:\\Filename.txt\"     Similar to \\R, but does not convert the text to capitals. So - if "
    "your input file contains lower     case characters - chances are that some radios won't display "
    "(parts of) the text.\n"
    "\n"
    "     \\F\"C:\\Filename.txt\"     Reads formatted text from C:\\Filename.txt, converts it to "
    "capitals, and parses it as if it were     a part of the filled-in RDS text. So any special "
    "characters (&lt;, &#x7c;&#x7c;, : etc.)     are used for formatting.\n"
    "\n"
    "    Only use this if you know what you are doing, unexpected special characters in the file can "
    "    lead to unexpected behavior.\n"
    "\n"
    "     \\f\"C:\\Filename.txt\"     Similar to \\F, but does not convert the text to capitals. So - if "
    "your input file contains lower     case characters - chances are that some radios won't display "
    "(parts of) the text.\n"
    "\n"
    "      Unless you are doing special things, you should only need \\R.\n"
    "\n"
    "Example:   &nbsp;&nbsp;POWER-FM/PLAYING/\\R\"C:\\NowPlaying.txt\"\n"
    "\n"
    "The texts are read from disk each time when the sequence repeats. So only use a local disk, "
    "then everything gets cached. If you use a remote disk, the program might still until it can "
    "access it. Do not use a network disk!\n"
    "\n"
    "Because of this, there are 10 seconds between the moment when the file is read and the moment "
    "when the contents of the .txt file start to be transmitted. To avoid that, place the dynamic "
    "part at the start of the sequence - it repeats anyway:   "
    "&nbsp;&nbsp;\\R\"C:\\NowPlaying.txt\"/POWER-FM/PLAYING\n"
    "\n"
    "Because song names can be long, you'll probably want to use the word wrapping and scrolling "
    "trick described above:   &nbsp;&nbsp;1.5s,1=1s,2..-2=2t,-1=1s:&#x7c;&#x7c;&lt;NOW PLAYING "
    "\\R\"C:\\NowPlaying.txt\" ON/6s:POWER-FM\n"
    "\n"
    "  How to get the name of the current song in a file? If you are using Winamp, I recommend the "
    "Advanced mIRC Integration Plug-in (AMIP Now Playing) plugin for this. It can be configured to "
    "write the current song info to a file, and you can control the formatting of the song info - "
    "and which info is exactly written to disk.\n"
    "\n"
    "After installing AMIP, configure it (it can be found under General Purpose plug-ins in Winamp). "
    "Enable \"MAIL Integration\", select a file name to write to, and select a format string in the  "
    "Now playing edit box. %name gives you the name as Artist - Track. %s gives you the name as "
    "specified in Winamp (see General Preferences -&gt; Titles), here you can remove the dash (-) if "
    "you want to.\n"
    "\n"
    "Let's say you want to use scrolling for the entire artist/track name, including the dash. Then "
    "the steps to take are:  Install AMIP Configure AMIP: Enabled MAIL Integration, make sure that "
    "Now playing is set to %name. In Tarnwell, type something like: 5s:POWER-FM/&lt;&lt;NOW PLAYING "
    "\\R\"C:\\amip.txt\" That's all!  For other programs, you'll need to find another way to write the "
    "current track info to a file.   Special characters As you can see above, some characters have "
    "special meanings in Tarnwell. More specifically, the characters &lt;, &gt;, |, :, / and \\ "
    "cannot be used normally in a text.\n"
    "\n"
    "If you need to use any of these characters, put a \\ in front of it. So: \\&lt;, \\&gt;, \\|, \\:, "
    "\\/ and \\\\.\n"
    "\n"
    "Example:   &nbsp;&nbsp;\\&lt;POWER!\\&gt;";

// NOSAVEPARAM_RdsRadioText
constexpr char kHelpText9042[] =
    "Configures the RadioText text that is displayed on some radios.\n"
    "\n"
    "RadioText is a longer (upto 64 characters) text. Not all radios that can receive and display "
    "RDS also display this text.\n"
    "\n"
    "RadioText can be configured using the same formatting as RDS PS text. Because it takes a long "
    "time to transmit the (much longer) RadioText, upto about 5 seconds for a single transmission of "
    "the whole text, options such as scrolling are not very useful, and because the text is so long "
    "and reception errors frequently occur, it's better to avoid dynamic texts - unless there's a "
    "lot of time for each text to be transmitted (at least 30-60 seconds).";

// NOSAVEPARAM_DSO_Device
constexpr char kHelpText9048[] =
    "Selects a WDM device to use for the MPX output. This setting is overridden and disabled when "
    "&ldquo;ASIO Output Left/1&rdquo; is set to anything other than &ldquo;No ASIO&rdquo;.";

// ID_OPEN_WEB
constexpr char kHelpText10051[] =
    "Setting for the Tarnwell web interface.";

// ID_OPEN_FMRDS
constexpr char kHelpText10072[] =
    "Detailed RDS settings.";

// ID_OPEN_SCFMTILT
constexpr char kHelpText10167[] =
    "Corrects tilt caused by sound card, FM transmitter or cables.\n"
    "\n"
    "Almost all sound cards (except those by Marian) use a highpass filter in their output to remove "
    "and DC offset from the signal. This causes overshoots when broadcasting a tightly clipped MPX "
    "signal. Similarly, some transmitters slowly adjust their frequency when there's a DC offset, "
    "which has a similar effect.\n"
    "\n"
    "This filter reverses the effect to make it look like there is no RC circuit at all.\n"
    "\n"
    "Some values measured with this filter on the built-in sound card of a laptop: Tranmitter with "
    "the volume calibrated to give 75 kHz modulation for a 1000 Hz sine wave at maximum level: 15 Hz "
    "sine wave: 74 kHz modulation 1000 Hz sine wave: 75 kHz modulation 60000 Hz sine wave: 73 kHz "
    "modulation 15 Hz square wave: 91 kHz modulation After calibrating Tilt Correction: 15 Hz sine "
    "wave: 75 kHz modulation 1000 Hz sine wave: 75 kHz modulation 60000 Hz sine wave: 73 kHz "
    "modulation 15 Hz square wave: 75 kHz modulation This YouTube video describes how to set it up:\n"
    "\n"
    "See this YouTube video for a detailed explanation of how to set this up correctly:\n"
    "\n";

// ID_OPEN_FMSOUNDCARDTILT2
constexpr char kHelpText10171[] =
    "Shows the output before (left) and after (right) tilt correction.\n"
    "\n"
    "Important: You need to make sure that there's enough headroom for the tilt correction. So, if "
    "you feed a 15 Hz square wave, the waveform should not clip. If it does, you need to lower the "
    "output level to the sound card (and adjust the transmitter to handle the lower level).";

// PARAM_fmoutputtilt_tone_on
constexpr char kHelpText10174[] =
    "Enables or disables the internal test signal generator and replaces the processed audio at the "
    "outputs with the selected test signal.Available test signals include:<ul class=\"c13 "
    "lst-kix_list_25-0 start\"><li class=\"c7 c18\">Sine</li><li class=\"c7 c18\">Smooth square</li><li "
    "class=\"c7 c18\">Square</li><li class=\"c7 c18\">400 Hz Sine</li><li class=\"c7 c18\">(various) "
    "Bessel Null</li><li class=\"c7 c18\">Sawtooth w/pause (for AM)</li><li class=\"c7 c18\">Sawtooth "
    "flat bottom (for AM)</li></ul>";

// PARAM_fmoutputtilt_tone_freq
constexpr char kHelpText10176[] =
    "Adjusts the output frequency of the selected tone. This control is applicable for sine, square, "
    "or smooth square and is ignored for other tone selections with fixed frequencies.";

// ID_SUBLEVEL_GLOBAL
constexpr char kHelpText10178[] =
    "Non-audio settings.\n"
    "\n"
    "Configuration and its sub-screens control the non-audio parts of Tarnwell, such as performance, "
    "foreign language support, scheduling, interfacing, sound cards and FM/AM transmitter settings.";

// ID_SUBLEVEL_GLOBAL_WEB
constexpr char kHelpText10184[] =
    "Web interface to configure Tarnwell remotely.\n"
    "\n"
    "Tarnwell contains a web server that shows all the Tarnwell settings in a browser, enabling "
    "configuring it from a remote pc, phone or tablet.\n"
    "\n"
    "Important: At this moment the web interface is NOT protected against unauthorized use. Anyone "
    "can get in and change settings. So DO NOT USE THIS on a system with an open internet "
    "connection.\n"
    "\n"
    "Metering is not visible in this interface, so if you can, it's often easier to use a program "
    "like TeamViewer to login to the pc remotely.";

// ID_SUBLEVEL_SOUNDCARDS_FM
constexpr char kHelpText10191[] =
    "Settings for FM output.";

// ID_SUBLEVEL_FM_RDS
constexpr char kHelpText10246[] =
    "The detailed RDS settings.\n"
    "\n"
    "These settings determine the texts that are displayed on a receiver including dynamic texts "
    "such as the current song name,  automatic switching to Alternative Frequencies, broadcasting "
    "the current time and date and more.";

// PARAM_NOVST_TITLE_EXTRA_INFO
constexpr char kHelpText10855[] =
    "Extra text shown in the title bar.\n"
    "\n"
    "If you are running multiple Tarnwell instances on a pc, for example if you have a streaming "
    "server, this allows you to change the title of each Tarnwell window to indicate which signal it "
    "is processing. The text is shown in the title bar and when you hover over the tray icon in "
    "Windows.";

// ID_SUBLEVEL_TRVX
constexpr char kHelpText11030[] =
    "Controls the built-in Travox encoder.\n"
    "\n"
    "Travox is a codec that can be used to send the full composite signal, including pilot and RDS, "
    "with perfect peak control and no MPEG-like artifacts, from Tarnwell to your transmitter, using "
    "only low bitrates.\n"
    "\n"
    "Several error recovery and redundancy measures are built in.";

// PARAM_FM_RDS_TA_DISPLAY
constexpr char kHelpText11249[] =
    "Display whether the TA flag is set in the transmission.\n"
    "\n"
    "Display only!";

// ID_OPEN_TRVX_SECURITY
constexpr char kHelpText11283[] =
    "Settings that protect the Travox stream against external interference.";

// NOSAVEPARAM_TRVX_Password
constexpr char kHelpText11284[] =
    "Enables entering a password, which is transcoded to a hash.\n"
    "\n"
    "You can enter a password here, which is hashed and put in Active hash.";

// NOSAVEPARAM_TRVX_Password_Apply
constexpr char kHelpText11285[] =
    "Hashes the password.";

// NOSAVEPARAM_TRVX_Hash
constexpr char kHelpText11286[] =
    "You can enter a hash code here, to be put in Active hash.";

// NOSAVEPARAM_TRVX_Hash_Apply
constexpr char kHelpText11287[] =
    "Activate the hash code.";

// ID_OPEN_UECP_EONPSNSELECT
constexpr char kHelpText11394[] =
    "Enhanced Other Networks settings.";

// ID_SUBLEVEL_RDS_AF_B_SAME
constexpr char kHelpText11395[] =
    "The list of AF method B frequencies that carry the same content.";

// ID_OPEN_RDS_AF_B_SAME
constexpr char kHelpText11396[] =
    "The list of AF method B frequencies that carry the same content as Tuning frequency.";

// ID_SUBLEVEL_RDS_AF_B_LOCAL
constexpr char kHelpText11397[] =
    "The list of AF method B frequencies that carry a regional variant.";

// ID_OPEN_RDS_AF_B_LOCAL
constexpr char kHelpText11398[] =
    "The list of AF method B frequencies that carry a regional variant of Tuning frequency.";

// ID_SUBLEVEL_RDS_AF
constexpr char kHelpText11399[] =
    "RDS Alternative Frequency settings.\n"
    "\n"
    "AF lists are used to tell a receiver which other frequencies carry the same content as the "
    "current frequency. Receivers can use this to automatically choose the frequency with the "
    "strongest signal. It can also tell receivers (together with some other data) which other "
    "frequencies usually carry the same content, but not always - and protect against switching to a "
    "different version of the same programming during times when the broadcasts are different. For "
    "example, a station might have multiple transmitters with regional ads or regional news.";

// ID_OPEN_RDS_AF_AB
constexpr char kHelpText11400[] =
    "Selection of the AF method.";

// ID_OPEN_RDS_AF_A_FREQS
constexpr char kHelpText11401[] =
    "The AF method A frequency list.";

// ID_OPEN_RDS_AF_B_MYFREQ
constexpr char kHelpText11402[] =
    "The AF method B tuning frequency.";

// ID_SUBLEVEL_GLOBAL_EON
constexpr char kHelpText11434[] =
    "Enhanced Other Networks.";

// ID_SUBLEVEL_RDS_AF_B_MULTIPLE
constexpr char kHelpText11437[] =
    "Settings for transmitting multiple AF method B lists.";

// ID_OPEN_RDS_AF_B_MULTIPLE
constexpr char kHelpText11438[] =
    "Settings for transmitting multiple AF method B lists.\n"
    "\n"
    "See AF method.";

// ID_SUBLEVEL_RDS_GROUPCOUNT
constexpr char kHelpText11442[] =
    "Overview of transmitted RDS groups.";

}  // namespace

const HelpTextRow HelpTextRows[] = {
    {117, 1, kHelpText117},  // PARAM_FM_RDS_PTY
    {118, 1, kHelpText118},  // PARAM_FM_RDS_DynamicPTY
    {119, 1, kHelpText119},  // PARAM_FM_RDS_PI
    {120, 1, kHelpText120},  // PARAM_FM_RDS_TP
    {121, 1, kHelpText121},  // PARAM_FM_RDS_TA
    {122, 1, kHelpText122},  // PARAM_FM_RDS_Music
    {123, 1, kHelpText123},  // PARAM_FM_RDS_ArtificialHead
    {124, 1, kHelpText124},  // PARAM_FM_RDS_Compressed
    {125, 1, kHelpText125},  // PARAM_FM_RDS_RadioTextEnabled
    {126, 1, kHelpText126},  // PARAM_FM_RDS_ClockTimeEnabled
    {127, 1, kHelpText127},  // PARAM_FM_RDS_AltFreq1
    {136, 1, kNoHelpText},  // PARAM_FM_RDS_AltFreq10
    {153, 1, kHelpText153},  // PARAM_DSO_Volume
    {461, 1, kHelpText461},  // PARAM_fmoutputtilt_on
    {462, 1, kHelpText462},  // PARAM_fmoutputtilt_rc
    {524, 0, kHelpText524},  // PARAM_WebserverEnable
    {525, 1, kHelpText525},  // PARAM_WebserverPort
    {544, 0, kHelpText544},  // PARAM_FM_RDS_DecodeLatin
    {4121, 1, kHelpText4121},  // PARAM_WebServer_Whitelist
    {5224, 1, kHelpText5224},  // PARAM_FM_RDS_PTYNEnabled
    {5225, 1, kHelpText5225},  // NOSAVEPARAM_RdsPtynText
    {5226, 1, kHelpText5226},  // PARAM_FM_RDS_TA_TIMEOUT_ON
    {5227, 1, kHelpText5227},  // PARAM_FM_RDS_TA_TIMEOUT_VALUE
    {5256, 1, kHelpText5256},  // PARAM_fm_calibrate_hightilt_on
    {5257, 1, kHelpText5257},  // PARAM_fm_calibrate_hightilt_rc
    {5349, 1, kHelpText5349},  // PARAM_TRVX_PasswordProtectStream
    {5350, 1, kHelpText5350},  // PARAM_TRVX_Key
    {5896, 0, kHelpText5896},  // PARAM_UECP_EonPsnSelection_on
    {5897, 0, kHelpText5897},  // PARAM_UECP_EonPsnSelection_S000
    {5910, 0, kHelpText5910},  // PARAM_FM_RDS_ECC_ON
    {5911, 0, kHelpText5911},  // PARAM_FM_RDS_ECC
    {5912, 0, kHelpText5912},  // PARAM_FM_RDS_EWS_ON
    {5913, 0, kHelpText5913},  // PARAM_FM_RDS_EWS
    {5914, 0, kHelpText5914},  // PARAM_FM_RDS_AFAB
    {5915, 0, kHelpText5915},  // PARAM_FM_RDS_AFB_TUNINGFREQ
    {6328, 0, kHelpText6328},  // PARAM_FM_RDS_PIN_ON
    {6329, 0, kHelpText6329},  // PARAM_FM_RDS_PIN_DAY
    {6330, 0, kHelpText6330},  // PARAM_FM_RDS_PIN_HOUR
    {6331, 0, kHelpText6331},  // PARAM_FM_RDS_PIN_MINUTE
    {6391, 0, kHelpText6391},  // PARAM_UECP_EonPsnPi_S000
    {6403, 0, kHelpText6403},  // PARAM_UECP_EonPsnPty_S000
    {6415, 0, kHelpText6415},  // PARAM_UECP_EonPsnPin_S000
    {6427, 0, kHelpText6427},  // PARAM_UECP_EonPsnTa_S000
    {6439, 0, kHelpText6439},  // PARAM_UECP_EonPsnTp_S000
    {6451, 0, kHelpText6451},  // PARAM_UECP_EonPsnAf_S000
    {6463, 0, kHelpText6463},  // PARAM_UECP_EonPsnPs_S000
    {6475, 0, kHelpText6475},  // PARAM_UECP_EonPsnLink_S000
    {6487, 0, kHelpText6487},  // PARAM_UECP_EonOn_S000
    {6499, 0, kHelpText6499},  // PARAM_UECP_EonFilterOnPSN
    {6516, 0, kHelpText5915},  // NOSAVEPARAM_Rds_AFBMULTIPLE_STRING_MAIN_0
    {6526, 0, kHelpText6526},  // NOSAVEPARAM_Rds_AFBMULTIPLE_STRING_SAME_0
    {6536, 0, kHelpText6536},  // NOSAVEPARAM_Rds_AFBMULTIPLE_STRING_REGIONAL_0
    {6591, 0, kHelpText6591},  // PARAM_FM_RDS_LAN_ON
    {6592, 0, kHelpText6592},  // PARAM_FM_RDS_LAN
    {6596, 0, kHelpText6596},  // PARAM_FM_RDS_GS_ON
    {6597, 0, kHelpText6597},  // PARAM_FM_RDS_GS
    {6598, 0, kHelpText6598},  // PARAM_FM_RDS_EXGS
    {6599, 0, kHelpText6599},  // PARAM_PSN_SendPIN_S000
    {6611, 0, kHelpText6611},  // PARAM_PSN_SendLinkage_S000
    {6623, 0, kHelpText6623},  // PARAM_PSN_SendBurst14B_S000
    {6679, 0, kHelpText6679},  // PARAM_TRVX_gps_stamping_enabled
    {6759, 0, kHelpText6759},  // PARAM_TRVX_GpsNmeaDeviceSelection
    {6760, 0, kHelpText6760},  // PARAM_TRVX_GpsNmeaDeviceName
    {9041, 1, kHelpText9041},  // NOSAVEPARAM_RdsPS
    {9042, 1, kHelpText9042},  // NOSAVEPARAM_RdsRadioText
    {9048, 1, kHelpText9048},  // NOSAVEPARAM_DSO_Device
    {10051, 0, kHelpText10051},  // ID_OPEN_WEB
    {10072, 0, kHelpText10072},  // ID_OPEN_FMRDS
    {10167, 0, kHelpText10167},  // ID_OPEN_SCFMTILT
    {10171, 0, kHelpText10171},  // ID_OPEN_FMSOUNDCARDTILT2
    {10174, 1, kHelpText10174},  // PARAM_fmoutputtilt_tone_on
    {10176, 1, kHelpText10176},  // PARAM_fmoutputtilt_tone_freq
    {10178, 0, kHelpText10178},  // ID_SUBLEVEL_GLOBAL
    {10184, 0, kHelpText10184},  // ID_SUBLEVEL_GLOBAL_WEB
    {10191, 0, kHelpText10191},  // ID_SUBLEVEL_SOUNDCARDS_FM
    {10246, 0, kHelpText10246},  // ID_SUBLEVEL_FM_RDS
    {10855, 0, kHelpText10855},  // PARAM_NOVST_TITLE_EXTRA_INFO
    {11030, 0, kHelpText11030},  // ID_SUBLEVEL_TRVX
    {11078, 1, kNoHelpText},  // NOSAVEPARAM_SWVERSION
    {11249, 0, kHelpText11249},  // PARAM_FM_RDS_TA_DISPLAY
    {11283, 0, kHelpText11283},  // ID_OPEN_TRVX_SECURITY
    {11284, 1, kHelpText11284},  // NOSAVEPARAM_TRVX_Password
    {11285, 1, kHelpText11285},  // NOSAVEPARAM_TRVX_Password_Apply
    {11286, 1, kHelpText11286},  // NOSAVEPARAM_TRVX_Hash
    {11287, 1, kHelpText11287},  // NOSAVEPARAM_TRVX_Hash_Apply
    {11394, 0, kHelpText11394},  // ID_OPEN_UECP_EONPSNSELECT
    {11395, 0, kHelpText11395},  // ID_SUBLEVEL_RDS_AF_B_SAME
    {11396, 0, kHelpText11396},  // ID_OPEN_RDS_AF_B_SAME
    {11397, 0, kHelpText11397},  // ID_SUBLEVEL_RDS_AF_B_LOCAL
    {11398, 0, kHelpText11398},  // ID_OPEN_RDS_AF_B_LOCAL
    {11399, 0, kHelpText11399},  // ID_SUBLEVEL_RDS_AF
    {11400, 0, kHelpText11400},  // ID_OPEN_RDS_AF_AB
    {11401, 0, kHelpText11401},  // ID_OPEN_RDS_AF_A_FREQS
    {11402, 0, kHelpText11402},  // ID_OPEN_RDS_AF_B_MYFREQ
    {11434, 0, kHelpText11434},  // ID_SUBLEVEL_GLOBAL_EON
    {11437, 0, kHelpText11437},  // ID_SUBLEVEL_RDS_AF_B_MULTIPLE
    {11438, 0, kHelpText11438},  // ID_OPEN_RDS_AF_B_MULTIPLE
    {11442, 0, kHelpText11442},  // ID_SUBLEVEL_RDS_GROUPCOUNT
};

const std::size_t HelpTextRowCount = std::size(HelpTextRows);
