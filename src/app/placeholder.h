#pragma once

// The text that the executable's 29-byte creation-time field holds until the
// installer-creation tool overwrites it with "yyyy-MM-dd - HH:mm:ss" and NUL
// bytes. It must not parse as such a time, and must appear only once in the
// executable so that the tool finds the field.
#define VANTLE_PLACEHOLDER_TEXT "@@VantleCreationTimeField@@"

// The field's size in bytes.
#define VANTLE_PLACEHOLDER_SIZE 29
