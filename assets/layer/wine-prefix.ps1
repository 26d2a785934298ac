# The Wine layer of the packed scripts: on systems other than Windows they work on a Windows
# installation kept in a Wine prefix. Building the pack puts this file into each script in place of
# the line that dot-sources it, so every script carries the same rules: the product's name, the
# prefix, the mapping of Windows paths, the reading of the prefix's registry, the wine and wineserver
# programs, and the user whose folders the prefix's programs use. Runs on Windows PowerShell 5.1 and
# on PowerShell 7. A function with "Wine" in its name runs only on systems other than Windows (the
# .NET of PowerShell 7); the others run on both.

function Test-OnWindows {
    return [Environment]::OSVersion.Platform -eq [PlatformID]::Win32NT
}

# Whether a registration's display name is the product's: "TOLVAN" alone or with a version
# ("TOLVAN 1.4.2", "Tolvan version 2.0", "tolvan v1.2-beta"), in any letter case, spaces around it
# aside. Matched case-sensitively (-cmatch), each letter spelled in both cases: a case-insensitive
# match follows the machine's language, and in Turkish "I" and "i" are different letters. The
# spaces around it are those that Trim() takes away (\s is the same set), matched by the pattern
# itself: a .NET call costs a new session more than the match.
function Test-TolvanName([string]$Name) {
    return $Name -cmatch '^\s*[Tt][Oo][Ll][Vv][Aa][Nn]( ([Vv][Ee][Rr][Ss][Ii][Oo][Nn] )?[Vv]?[0-9][0-9A-Za-z.\-]*)?\s*\z'
}

# The Wine prefix: the WINEPREFIX environment variable when set and not empty, else ~/.wine. Read
# with a .NET call: $env: would bring in PowerShell's provider layer for this one value. Unset
# ($null) and empty are the only strings that PowerShell takes as false, and -not asks it without a
# .NET call.
function Get-WinePrefix {
    $prefix = [Environment]::GetEnvironmentVariable('WINEPREFIX')
    if (-not $prefix) { $prefix = [System.IO.Path]::Combine($HOME, '.wine') }
    return $prefix
}

# The root and the elements of a Windows path with '.' and '..' resolved as Windows resolves
# them; $null for anything but an absolute drive or UNC path.
function Split-WindowsPath([string]$Path) {
    $m = [regex]::Match($Path, '^([A-Za-z]):[\\/](.*)$', 'Singleline')
    $isDrive = $m.Success
    if ($isDrive) {
        $root = $m.Groups[1].Value + ':'
        $rest = $m.Groups[2].Value
    } else {
        $m = [regex]::Match($Path, '^[\\/]{2}([^\\/?.][^\\/]*)[\\/]+([^\\/]+)(.*)$', 'Singleline')
        if (-not $m.Success) { return $null }
        $root = '\\' + $m.Groups[1].Value + '\' + $m.Groups[2].Value
        $rest = $m.Groups[3].Value
    }
    $elements = [System.Collections.ArrayList]::new()
    foreach ($element in $rest.Split([char[]]@('\', '/'))) {
        if ($element -eq '' -or $element -eq '.') { continue }
        if ($element -eq '..') {
            if ($elements.Count -gt 0) { $elements.RemoveAt($elements.Count - 1) }
            continue
        }
        [void]$elements.Add($element)
    }
    return @{ Root = $root; Drive = $m.Groups[1].Value; IsDrive = $isDrive; Elements = $elements }
}

# Where a drive path split by Split-WindowsPath lies in the Wine prefix:
# <prefix>/dosdevices/<drive letter in lower case>:/<elements joined with '/'>.
function Join-WinePrefixPath($Parts) {
    return (Get-WinePrefix) + '/dosdevices/' + $Parts.Drive.ToLowerInvariant() + ':/' + ($Parts.Elements -join '/')
}

# A Windows path as a path of this machine; $null when it names nothing here. Under Wine its place
# in the prefix (Join-WinePrefixPath), '.' and '..' resolved as Windows resolves them (a '..' at the
# root stays at the root); anything but an absolute drive path names nothing, a share included. On
# Windows the path as it stands, which Windows resolves the same way; with -Extended the extended
# form of an absolute path (\\?\C:\..., \\?\UNC\server\share\...), its elements resolved here, since
# that form turns off Windows' own resolving: it lifts the 260-character limit of Windows
# PowerShell 5.1.
function ConvertTo-HostPath([string]$Path, [switch]$Extended) {
    if (Test-OnWindows) {
        if (-not $Extended) { return $Path }
        $parts = Split-WindowsPath $Path
        if ($null -eq $parts) { return $null }
        $tail = $parts.Elements -join '\'
        if ($parts.IsDrive) { return '\\?\' + $parts.Root + '\' + $tail }
        return '\\?\UNC\' + $parts.Root.Substring(2) + '\' + $tail
    }
    $parts = Split-WindowsPath $Path
    if ($null -eq $parts -or -not $parts.IsDrive) { return $null }
    return Join-WinePrefixPath $parts
}

# The text of a string in Wine's registry format, given without its quotes: backslash escapes
# (\n, \t, \xHHHH, octal, or the character itself) decoded. A loop over the escapes rather than
# Replace with a script block: making a .NET delegate of a script block costs more than the
# decoding itself.
function ConvertFrom-WineString([string]$Text) {
    # Most strings escape nothing but backslashes and quotes (paths, quoted commands), paired from
    # the left as the decoder pairs them: those are decoded by PowerShell's own operators, which a
    # new session runs sooner than a .NET call it has not bound yet.
    if ($Text -cmatch '^(?:[^\\]|\\[\\"])*\z') { return $Text -creplace '\\([\\"])', '$1' }
    return ConvertFrom-WineEscapes $Text
}

# The loop over the escapes, apart from the common case above: PowerShell compiles a function's
# whole body on its first call, and most scripts never need this part.
function ConvertFrom-WineEscapes([string]$Text) {
    $out = [System.Text.StringBuilder]::new($Text.Length)
    $done = 0
    foreach ($m in [regex]::Matches($Text, '\\(x[0-9A-Fa-f]{1,4}|[0-7]{1,3}|[\s\S])')) {
        [void]$out.Append($Text, $done, $m.Index - $done)
        $done = $m.Index + $m.Length
        $e = $m.Groups[1].Value
        if ($e.Length -gt 1 -and $e[0] -ceq 'x') {
            $decoded = [string][char][Convert]::ToInt32($e.Substring(1), 16)
        } elseif ($e -match '^[0-7]+$') {
            $decoded = [string][char][Convert]::ToInt32($e, 8)
        } else {
            $decoded = switch -CaseSensitive ($e) {
                'a' { [string][char]7 }
                'b' { [string][char]8 }
                'e' { [string][char]27 }
                'f' { [string][char]12 }
                'n' { "`n" }
                'r' { "`r" }
                't' { "`t" }
                'v' { [string][char]11 }
                'x' { '' }
                default { $e }
            }
        }
        [void]$out.Append($decoded)
    }
    [void]$out.Append($Text, $done, $Text.Length - $done)
    return $out.ToString()
}

# Wine only: the text of a string value that Wine keeps as bytes (hex(1), hex(2): UTF-16LE, the
# final NUL optional), given as Wine writes them: two hex digits a byte, separated by commas, long
# lists going on over lines that end with a backslash.
function ConvertFrom-WineHex([string]$Bytes) {
    $data = [System.Collections.Generic.List[byte]]::new()
    foreach ($p in $Bytes.Replace('\', '').Split(',')) { $p = $p.Trim(); if ($p -ne '') { $data.Add([Convert]::ToByte($p, 16)) } }
    $text = [System.Text.Encoding]::Unicode.GetString($data.ToArray(), 0, $data.Count - ($data.Count % 2))
    $nul = $text.IndexOf([char]0)
    if ($nul -ge 0) { $text = $text.Substring(0, $nul) }
    return $text
}

# Wine only: the string values of one key of a Wine registry file, given the key's text (its "[...]"
# line and the lines up to the next key's), as a hashtable from each value's name in lower case (the
# same in every language) to its text. A value line is the quoted name, "=", then a quoted string
# (after str(2): for an expandable one) or a string kept as bytes, whose list goes on over lines
# that end with a backslash; those lines are joined first, and no other line. Any other line (a
# number, bytes of another type, a line cut short) is passed over, and of a name given twice the
# last value counts. It keeps to PowerShell's own operators, which cost a new session less than
# .NET calls do: discovery reads its keys with it.
function Read-WineKeyValues([string]$Key) {
    $values = @{}
    $joined = $Key -creplace '(?<==hex\([12]\):(?:[0-9A-Fa-f, ]|\\\r*\n[ \t]*)*)\\\r*\n[ \t]*', ''
    foreach ($line in ($joined -split "`n")) {
        if ($line -cnotmatch '^"((?:[^"\\]|\\.)*)"=(?:hex\([12]\):([0-9A-Fa-f, ]*)\r*$|(?:str\(2\):)?"((?:[^"\\]|\\.)*)")') { continue }
        $name = $Matches[1]
        $hex = $Matches[2]
        $string = $Matches[3]
        # A text without a backslash escapes nothing, and ConvertFrom-WineString would give it back
        # as it is: most names and many values are such, and a call costs more than the check.
        try {
            if ($name -cmatch '\\') { $name = ConvertFrom-WineString $name }
            $name = $name.ToLowerInvariant()
            if ($null -ne $hex) { $values[$name] = ConvertFrom-WineHex $hex }
            elseif ($string -cmatch '\\') { $values[$name] = ConvertFrom-WineString $string }
            else { $values[$name] = $string }
        } catch { }
    }
    return $values
}

# Wine only: the string values of the key $Key (a path below the file's root, such as
# 'Software\Microsoft\Windows\CurrentVersion', in any letter case) in the prefix's registry file
# $File ('system.reg', 'user.reg'), as Read-WineKeyValues gives them; $null when the file or the key
# is not there.
function Get-WineKeyValues([string]$File, [string]$Key) {
    $path = [System.IO.Path]::Combine((Get-WinePrefix), $File)
    if (-not [System.IO.File]::Exists($path)) { return $null }
    $text = [System.IO.File]::ReadAllText($path)
    $at = $text.IndexOf("`n[" + $Key.Replace('\', '\\') + ']', [System.StringComparison]::OrdinalIgnoreCase)
    if ($at -lt 0) { return $null }
    $end = $text.IndexOf("`n[", $at + 1, [System.StringComparison]::Ordinal)
    if ($end -lt 0) { $end = $text.Length }
    return Read-WineKeyValues $text.Substring($at + 1, $end - $at - 1)
}

# Wine only: the full path of a program of this machine found through the PATH (wine,
# wineserver), as a shell finds it: the first file of that name that may be run, passing over one
# that may not (a plain file, a folder); $null when there is none. Any execute bit counts, which is
# what the system checks for root and is close enough for a file meant to be run.
function Find-WineProgram([string]$Name) {
    $runnable = [System.IO.UnixFileMode]::UserExecute -bor [System.IO.UnixFileMode]::GroupExecute -bor
        [System.IO.UnixFileMode]::OtherExecute
    foreach ($found in @(Get-Command -Name $Name -CommandType Application -All -ErrorAction SilentlyContinue)) {
        $path = $found.Source
        if ([System.IO.File]::Exists($path) -and ([System.IO.File]::GetUnixFileMode($path) -band $runnable) -ne 0) {
            return $path
        }
    }
    return $null
}

# Wine only: the login name whose folders the prefix's programs use, by Wine's own rule: $USER when
# it is set and not empty, else the name of this process's account in the user database (the
# program runs its scripts as its own user, so that is the program's account too). The program finds
# the user's folders by the same rule (src/platform/platform_posix.cpp), and the tests hold the two
# to one answer.
function Get-WineLogin {
    $login = [Environment]::GetEnvironmentVariable('USER')
    if ([string]::IsNullOrEmpty($login)) { $login = [Environment]::UserName }
    return $login
}

# Wine only: the user's profile folder in the prefix, C:\users\<login name>.
function Get-WineProfile {
    return 'C:\users\' + (Get-WineLogin)
}
