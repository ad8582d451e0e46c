#pragma once

#include <SimpleIni.h>

#include <functional>
#include <string>

// Reading and rewriting the settings file the way a Windows profile file behaves: what a human
// wrote (raw values, quotes, comments, key order, other sections, a byte-order mark, CR LF line
// ends) survives a rewrite, and no spaces around "=" or byte-order mark of our own are added.
namespace orvanel {

// Sets the reader up for a Windows profile file: single-byte, one value per key, no spaces.
void ConfigureIni(CSimpleIniA& ini);

enum class IniLoad { Ok, Missing, Unreadable };

// Loads the file into ini (configured). A missing file leaves ini empty; an unreadable one (a
// directory, no permission, not parsable) too, and says so.
IniLoad LoadIniFile(const std::string& path, CSimpleIniA& ini);

// Reads the file, lets change edit it and replaces the file atomically with the result, keeping
// everything change did not touch. Throws Error when the file cannot be read or written.
void UpdateIniFile(const std::string& path, const std::function<void(CSimpleIniA&)>& change);

// A value as a Windows profile reader gives it back: one pair of surrounding double quotes removed.
std::string UnquoteIniValue(std::string value);

// The value written so that UnquoteIniValue of the trimmed line gives it back unchanged: a value
// that would lose surrounding blanks or quotes is wrapped in quotes.
std::string QuoteIniValue(const std::string& value);

}  // namespace orvanel
