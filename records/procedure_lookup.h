// Looking up the keys of the "[Procedure]" section of a procedure file.
#pragma once

#include "records/procedure_file.h"
#include "records/text_mode_reader.h"

// Reads the procedure file once and answers every key exactly as a lookup that reads the file from its
// start would: the first line of the first "[Procedure]" section that begins with the key wins, a line
// beginning with "[" ends the section, and a read error ends the lookup that meets it as the end of the
// file would and leaves every later lookup with NoProcedureSection. Reading stops as soon as every key
// is answered, so a lookup never waits on bytes it does not need.
void LookupProcedureKeys(ByteSource source, ProcedureLookups& lookups);
