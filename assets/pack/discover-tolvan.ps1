# Finds the TOLVAN uninstall registration among the machine-wide registrations and prints it as one
# JSON object on one line; when there is none, it says so on a line of its own: "TOLVAN is not
# registered". The program takes no output at all for no answer (a PowerShell that ran nothing).
# Exit code 1 on an unexpected failure.
# Runs on Windows PowerShell 5.1 and on PowerShell 7; on other systems it reads the registry of the
# Wine prefix ($env:WINEPREFIX, else ~/.wine) from its system.reg. A folder without system.reg is no
# Wine prefix (a mistyped WINEPREFIX, a prefix never started): nothing can be said of what is
# installed there, so the script says so on standard error, "discover-tolvan: <prefix> is not a
# Wine prefix: it holds no system.reg", and ends with exit code 1 rather than answer "not
# registered".
# Standard output and standard error are UTF-8, whatever the console's code page.
#
# The program passes -UninstallString with an empty value, as it does to the uninstall script; this
# script has no use for it and leaves it in $args. A declared parameter would be bound, and binding
# costs PowerShell 7 about as much as a twentieth of its start.
#
# Every construct that PowerShell meets for the first time in a session is compiled on the spot:
# each .NET call, member, index and comparison is bound at its first use to the types it meets and
# the binding compiled to machine code (about a millisecond each, even with PowerShell's own code
# compiled ahead of time), and each function's body is compiled at its first call. So the Wine
# path below keeps to few of them: hashtables rather than objects and functions, .NET calls rather
# than cmdlets and pipelines, the same call where one will do, and PowerShell's own -match,
# -replace, -split, -join and -f, which are bound when the script is compiled, wherever they can
# stand in for a .NET call.

$ErrorActionPreference = 'Stop'
Set-StrictMode -Version 2

$UninstallKey = 'SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
$Wow64Key = 'SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall'
$ValueNames = @('DisplayName', 'Publisher', 'UninstallString', 'QuietUninstallString', 'InstallLocation')

# The Wine layer shared by the scripts (assets/layer/wine-prefix.ps1); building the pack puts the
# file itself in place of the next line.
. ([System.IO.Path]::Combine($PSScriptRoot, '..', 'layer', 'wine-prefix.ps1'))

# A registration is one hashtable (whose keys, like registry value names, ignore letter case): its
# KeyPath, its KeyName, its View (0: 64-bit, 1: 32-bit) and the values of $ValueNames that it has.

# Windows: both registry views of HKLM, each value read on its own. A view without the uninstall
# key holds nothing; a view, key or value that is there but cannot be read (access denied, an I/O
# error) is noted in $Unreadable, and when no registration of the product is found among the rest,
# the script fails rather than answer "not installed".
function Get-WindowsRegistrations {
    $found = [System.Collections.ArrayList]::new()
    $views = @(
        @{ View = [Microsoft.Win32.RegistryView]::Registry64; Order = 0; Path = $UninstallKey },
        @{ View = [Microsoft.Win32.RegistryView]::Registry32; Order = 1; Path = $Wow64Key })
    foreach ($v in $views) {
        $where = 'HKLM\' + $v.Path
        try {
            $base = [Microsoft.Win32.RegistryKey]::OpenBaseKey([Microsoft.Win32.RegistryHive]::LocalMachine, $v.View)
            $root = $base.OpenSubKey($UninstallKey)
            if ($null -eq $root) { continue }
            $names = $root.GetSubKeyNames()
        } catch {
            [void]$Unreadable.Add($where + ' (' + $_.Exception.Message + ')')
            continue
        }
        foreach ($name in $names) {
            try {
                $key = $root.OpenSubKey($name)
                if ($null -eq $key) { continue } # deleted meanwhile
                $reg = @{ KeyPath = $where + '\' + $name; KeyName = $name; View = $v.Order }
                foreach ($n in $ValueNames) {
                    $value = $key.GetValue($n)
                    if ($value -is [string]) { $reg[$n] = $value }
                }
                $key.Close()
                [void]$found.Add($reg)
            } catch {
                [void]$Unreadable.Add($where + '\' + $name + ' (' + $_.Exception.Message + ')')
            }
        }
        $root.Close()
    }
    return ,$found
}

# Other systems: the machine registry of the Wine prefix. Only the uninstall keys that can be the
# product's are parsed; the rest of the file (megabytes in a prefix with many programs) is passed
# over by a regular expression, whose search for the uninstall keys' path .NET runs as fast as an
# ordinal search, and whose loop over the file is .NET's rather than the script's.
function Get-WineRegistrations {
    $prefix = Get-WinePrefix
    $file = [System.IO.Path]::Combine($prefix, 'system.reg')
    # Wine writes system.reg when it makes a prefix: a folder without it holds no registry to
    # search, and "not registered" would read as "nothing to remove".
    if (-not [System.IO.File]::Exists($file)) { throw ($prefix + ' is not a Wine prefix: it holds no system.reg') }
    # Decoded as UTF-8 as a whole: .NET decodes text that is almost all ASCII as fast as Latin-1, and
    # a key's text is the same whether its bytes are decoded alone or with the rest, since keys
    # start and end at ASCII characters.
    $text = [System.Text.Encoding]::UTF8.GetString([System.IO.File]::ReadAllBytes($file))
    # Only an uninstall key whose display name is the product's can be its registration: a key of
    # the view, found by its own line (the only lines that start with "["), whose text names the
    # product or keeps its display name as bytes (which text cannot be searched for). Its text runs
    # to the next line that starts with "[". A match is such a key's text from its path's
    # "CurrentVersion\\Uninstall\\" on (the part before it is known). Letters are spelled in both
    # cases, which is ordinal in every language; the search starts at the uninstall keys' path,
    # which few lines hold. A prefix that has lived holds tens of thousands of other keys, many
    # with values kept as bytes, and a few hundred uninstall keys. The views are searched one after
    # the other: the choice of a registration takes the 64-bit view's first anyway, and keeps the
    # file's order within a view. The registrations are the loops' output, gathered into an array:
    # the methods of a list would each need a binding of their own.
    $found = @(foreach ($view in 0, 1) {
        $keys = [regex]::Matches($text, ('(?<=(?:^|\n)\[[Ss][Oo][Ff][Tt][Ww][Aa][Rr][Ee]\\\\{0}[Mm][Ii][Cc][Rr][Oo][Ss][Oo][Ff][Tt]\\\\[Ww][Ii][Nn][Dd][Oo][Ww][Ss]\\\\)[Cc][Uu][Rr][Rr][Ee][Nn][Tt][Vv][Ee][Rr][Ss][Ii][Oo][Nn]\\\\[Uu][Nn][Ii][Nn][Ss][Tt][Aa][Ll][Ll]\\\\(?=(?:[^\n]|\n(?!\[))*?(?:[Tt][Oo][Ll][Vv][Aa][Nn]|"[Dd][Ii][Ss][Pp][Ll][Aa][Yy][Nn][Aa][Mm][Ee]"=[Hh][Ee][Xx]\())(?:[^\n]|\n(?!\[))*' -f
            @('', '[Ww][Oo][Ww]6432[Nn][Oo][Dd][Ee]\\\\')[$view]))
        # The keys' texts taken as one text and cut apart again where the next would start: no key's
        # text holds a line that starts with "[", and the operators cost a new session less than a
        # loop over the matches would.
        foreach ($key in (($keys -join "`n[") -csplit "`n\[")) {
            # The key's name, backslashes doubled as Wine writes them, ends at the last "]" of its
            # line; it is decoded before it is taken, since it escapes characters as string values
            # do, and a name that holds a backslash once decoded is a subkey's.
            if ($key -cnotmatch '^.{27}(.*)\]') { continue }
            $name = $Matches[1]
            if ($name -cmatch '\\') { $name = ConvertFrom-WineString $name }
            if ($name -cnotmatch '^[^\\]+\z') { continue }
            # The values by the names $ValueNames spells them; one that the key lacks is $null.
            $values = Read-WineKeyValues $key
            @{ KeyPath = ('HKLM', @($UninstallKey, $Wow64Key)[$view], $name) -join '\'; KeyName = $name
                View = $view; DisplayName = $values['displayname']; Publisher = $values['publisher']
                UninstallString = $values['uninstallstring']; QuietUninstallString = $values['quietuninstallstring']
                InstallLocation = $values['installlocation'] }
        }
    })
    return ,$found
}

# The JSON text of a line that holds characters beyond printable ASCII: each of them (outside the
# strings there are none) written as a \uXXXX escape, so that the line is ASCII only.
function ConvertTo-AsciiJson([string]$Line) {
    $out = [System.Text.StringBuilder]::new()
    $done = 0
    foreach ($m in [regex]::Matches($Line, '[^ -~]')) {
        [void]$out.Append($Line, $done, $m.Index - $done)
        [void]$out.Append('\u').Append(([int]$Line[$m.Index]).ToString('x4'))
        $done = $m.Index + 1
    }
    return $out.Append($Line, $done, $Line.Length - $done).ToString()
}

try {
    # UTF-8 on both streams before anything is written: on Windows PowerShell 5.1 the console's code
    # page governs both when they are redirected, on PowerShell 7 elsewhere the locale's character
    # set does, and a path in a message may hold any letter. PowerShell 7's .NET writes no byte
    # order mark on a console stream, whatever the encoding.
    # What cannot be read is noted in $Unreadable on Windows only: the Wine path reads one file,
    # which it reads whole or fails on, and its empty array spares it a list's bindings.
    if (Test-OnWindows) {
        try { [Console]::OutputEncoding = [System.Text.UTF8Encoding]::new($false) } catch { }
        $Unreadable = [System.Collections.ArrayList]::new()
        $all = Get-WindowsRegistrations
    } else {
        try { [Console]::OutputEncoding = [System.Text.Encoding]::UTF8 } catch { }
        $Unreadable = @()
        $all = Get-WineRegistrations
    }
    # Plain loops rather than pipelines: the first pipeline of a session costs more than the search.
    # Their output is gathered into arrays, as the Wine path gathers its registrations.
    $candidates = @(foreach ($r in $all) {
        $n = $r['DisplayName']
        if ($null -ne $n -and (Test-TolvanName $n)) { $r }
    })
    if ($candidates.Count -eq 0) {
        if ($Unreadable.Count -gt 0) {
            [Console]::Error.WriteLine('discover-tolvan: the registry cannot be read: ' + ($Unreadable -join '; '))
            exit 1
        }
        [Console]::Out.Write("TOLVAN is not registered`n")
        exit 0
    }
    if ($Unreadable.Count -gt 0) {
        [Console]::Error.WriteLine('discover-tolvan: passed over, as they cannot be read: ' + ($Unreadable -join '; '))
    }
    # A registration published by Quellmark first, then the 64-bit view first, else list order.
    # The publisher is compared once trimmed, ignoring letter case, letter by letter: -eq would
    # compare by the invariant culture, whose first use costs a new session tens of milliseconds,
    # and an ordinal comparison of these letters is the same in every language.
    $pool = @(foreach ($r in $candidates) { if ($r['Publisher'] -cmatch '^\s*[Qq][Uu][Ee][Ll][Ll][Mm][Aa][Rr][Kk]\s*\z') { $r } })
    $publisher = 'true'
    if ($pool.Count -eq 0) { $pool = $candidates; $publisher = 'false' }
    $best = $pool[0]
    foreach ($c in $pool) { if ($c['View'] -eq 0) { $best = $c; break } }
    # The strings with backslashes and quotes escaped, $null as null, on one line; a line that holds
    # other characters than printable ASCII has them escaped as well. Operators rather than a
    # function for each value: a function's first call costs a new session more than the writing.
    $texts = foreach ($v in @($best['DisplayName'], $best['UninstallString'], $best['QuietUninstallString'],
            $best['InstallLocation'], $best['KeyPath'], $best['KeyName'])) {
        if ($null -eq $v) { 'null' } else { '"{0}"' -f ($v -creplace '[\\"]', '\$0') }
    }
    $json = '{{"Name":{0},"Publisher":{1},"UninstallString":{2},"QuietUninstallString":{3},"InstallLocation":{4},"RegistryKey":{5},"IdentifyingNumber":{6}}}' -f
        $texts[0], $publisher, $texts[1], $texts[2], $texts[3], $texts[4], $texts[5]
    if ($json -cmatch '[^ -~]') { $json = ConvertTo-AsciiJson $json }
    # The line and then its end, by two calls of the one method rather than joined first: the two
    # calls share one binding, and a joining operator would need a binding of its own. The
    # console's writer passes each write on at once, so nothing waits for a flush.
    [Console]::Out.Write($json)
    [Console]::Out.Write("`n")
    exit 0
} catch {
    [Console]::Error.WriteLine('discover-tolvan: ' + $_.Exception.Message)
    exit 1
}
