# Writes a packed script as it goes into the pack: the script with the shared Wine layer put in
# place of the one line that dot-sources it.
#   cmake -DSCRIPT=in.ps1 -DLAYER=wine-prefix.ps1 -DOUTPUT=out.ps1 -P SpliceWineLayer.cmake
file(READ "${SCRIPT}" text)
file(READ "${LAYER}" layer)
set(line ". ([System.IO.Path]::Combine($PSScriptRoot, '..', 'layer', 'wine-prefix.ps1'))\n")
string(FIND "${text}" "${line}" first)
string(FIND "${text}" "${line}" last REVERSE)
if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "${SCRIPT} must dot-source the Wine layer exactly once, on a line of its own")
endif()
string(REPLACE "${line}" "${layer}" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
