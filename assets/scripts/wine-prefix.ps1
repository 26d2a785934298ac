# The Wine layer of the packed scripts: on systems other than Windows they work on a Windows
# installation kept in a Wine prefix. Building the pack puts this file into each script in place of
# the line that dot-sources it, so every script carries the same prefix lookup, path mapping and
# registry-string decoding. Runs on Windows PowerShell 5.1 and on PowerShell 7.

function Test-OnWindows {
    return [Environment]::OSVersion.Platform -eq [PlatformID]::Win32NT
}

# The Wine prefix: the WINEPREFIX environment variable when set and not empty, else ~/.wine. Read
# with a .NET call: $env: would bring in PowerShell's provider layer for this one value.
function Get-WinePrefix {
    $prefix = [Environment]::GetEnvironmentVariable('WINEPREFIX')
    if ([string]::IsNullOrEmpty($prefix)) { $prefix = [System.IO.Path]::Combine($HOME, '.wine') }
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

# The text of a string in Wine's registry format, given without its quotes: backslash escapes
# (\n, \t, \xHHHH, octal, or the character itself) decoded. A loop over the escapes rather than
# Replace with a script block: making a .NET delegate of a script block costs more than the
# decoding itself.
function ConvertFrom-WineString([string]$Text) {
    if (-not $Text.Contains('\')) { return $Text }
    # Most strings escape nothing but backslashes and quotes (paths, quoted commands): those are
    # decoded by replacing. Taking every \\ out first pairs the backslashes as the decoder does.
    if (-not $Text.Replace('\\', '').Replace('\"', '').Contains('\') -and $Text.IndexOf([char]0) -lt 0) {
        return $Text.Replace('\\', "`0").Replace('\"', '"').Replace("`0", '\')
    }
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
