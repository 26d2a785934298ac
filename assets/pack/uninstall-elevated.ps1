# Runs the product's registered uninstall command and waits until its work is done. The exit code
# is the uninstaller's, 1223 when the user declined the elevation prompt, or non-zero on this
# script's own failure.
#
# On Windows the uninstaller starts elevated (ShellExecute with the "runas" verb). With -OwnerWindow
# (the native handle of the program's window, in decimal) the request belongs to that window, so
# that the elevation prompt comes up in front of it rather than only flashing in the taskbar; the
# shell then may also show its own message, owned by that window, when the program cannot be
# started. Without it (an unattended run, with no window) the shell shows nothing. Some uninstallers
# copy themselves to the temporary folder, start the copy and return at once (Inno Setup's
# _iuXXXX.tmp\_unins.tmp, NSIS's ~nsuXXXX.tmp\Au_.exe). So after the started process ends, the
# script waits while a hand-off copy runs: a process that started after the launch and was started
# by the uninstaller or another copy, or whose program file lies under the temporary folder, or,
# when its program file cannot be read (as for an elevated process), that bears a hand-off name.
# It polls once a second and gives up after 15 minutes, saying so on standard error.
#
# On other systems the program runs under wine (found through the PATH) in the Wine prefix
# ($env:WINEPREFIX, else ~/.wine). After wine returns, the script waits for the Wine server of the
# prefix to end (wineserver -w): that waits for every copy still running in the prefix and makes
# Wine write its registry to system.reg. %NAME% references in the program path mean what the
# prefix's programs see (ProgramFiles, APPDATA, ...); an unknown name stays as written.
#
# A program named without any folder (MsiExec.exe /X{...}, msiexec /x ...) is the system folder's
# (System32 on Windows, C:\windows\system32 of the prefix under Wine), with ".exe" added when the
# name has none, as CreateProcess adds it: that path is what is started, never a program of the name
# that a search would find first in the current folder or on the PATH. When the system folder has no
# such file, nothing is run and nothing deleted (a name is no path, whose absence would prove the
# registration orphaned): the script says so on standard error and ends with exit code 1.
#
# When a registry key is given (-RegistryKey, the registration's key as discovery reports it) and
# the uninstall command names a program file by its full path that is proven not to exist (the
# application folder was deleted by hand, an earlier uninstallation broke off), the registration is
# orphaned: nothing is run, and that key alone is deleted, after checking that it still lies among
# the uninstall registrations and still names TOLVAN. On Windows the system's reg.exe deletes it,
# elevated like the uninstaller (1223 when declined); on other systems "wine reg delete" in the
# prefix, then wineserver -w. Either way the script says so on standard error. A program file that
# cannot be seen but is not proven gone (a drive that is not there, a folder that cannot be listed)
# leaves the key alone: the script names the path it could not reach and ends with exit code 1.
#
# With -WaitSeconds N (above 0) the whole wait for the uninstaller (the started process and its
# hand-off copies on Windows; wine and then wineserver -w elsewhere; reg.exe or "wine reg delete" for
# an orphaned registration) ends after N seconds, for fleet runs that must end: what was started is
# left running, never ended, the script writes "uninstall-elevated: the uninstaller did not finish
# within <N minutes, or N seconds>; it was left running" to standard error and the one line
# "uninstaller-timed-out" to standard output, and ends with exit code 1460 (ERROR_TIMEOUT). Standard
# output carries nothing else, so that line tells a timeout from an uninstaller that ended with
# 1460 itself, also on systems that keep only 8 bits of an exit code. Without -WaitSeconds, or with
# 0, the wait lasts as long as the uninstaller does, as a person at the window expects.
#
# Every program this script runs itself has its output passed on to standard error, so that the
# exit code stays the program's. Names are compared the same way in every language of Windows.
# Standard output and standard error are UTF-8, whatever the console's code page.
#
# Runs on Windows PowerShell 5.1 and on PowerShell 7.
param([string]$UninstallString = '', [string]$RegistryKey = '', [int]$WaitSeconds = 0, [long]$OwnerWindow = 0)

$ErrorActionPreference = 'Stop'
Set-StrictMode -Version 2
# UTF-8 on both streams before anything is written: on Windows PowerShell 5.1 the console's code
# page governs both when they are redirected, and a path in a message may hold any letter.
try { [Console]::OutputEncoding = [System.Text.UTF8Encoding]::new($false) } catch { }

# The Wine layer shared by the scripts (assets/layer/wine-prefix.ps1); building the pack puts the
# file itself in place of the next line.
. ([System.IO.Path]::Combine($PSScriptRoot, '..', 'layer', 'wine-prefix.ps1'))

# Under Wine only: the environment that the prefix's programs see, by lower-case name: Wine's
# defaults for the current user, then what the prefix's registry defines.
function Get-PrefixEnvironment {
    $login = Get-WineLogin
    $userHome = Get-WineProfile
    $names = @{
        'programfiles' = 'C:\Program Files'; 'programfiles(x86)' = 'C:\Program Files (x86)'
        'programw6432' = 'C:\Program Files'; 'commonprogramfiles' = 'C:\Program Files\Common Files'
        'commonprogramfiles(x86)' = 'C:\Program Files (x86)\Common Files'
        'commonprogramw6432' = 'C:\Program Files\Common Files'
        'systemroot' = 'C:\windows'; 'windir' = 'C:\windows'; 'systemdrive' = 'C:'
        'programdata' = 'C:\ProgramData'; 'allusersprofile' = 'C:\ProgramData'; 'public' = 'C:\users\Public'
        'userprofile' = $userHome; 'appdata' = $userHome + '\AppData\Roaming'
        'localappdata' = $userHome + '\AppData\Local'; 'temp' = $userHome + '\AppData\Local\Temp'
        'tmp' = $userHome + '\AppData\Local\Temp'; 'username' = $login
    }
    $folders = Get-WineKeyValues 'system.reg' 'Software\Microsoft\Windows\CurrentVersion'
    if ($null -eq $folders) { $folders = @{} }
    foreach ($pair in @(@('programfilesdir', 'programfiles'), @('programfilesdir', 'programw6432'),
            @('programfilesdir (x86)', 'programfiles(x86)'), @('commonfilesdir', 'commonprogramfiles'),
            @('commonfilesdir', 'commonprogramw6432'), @('commonfilesdir (x86)', 'commonprogramfiles(x86)'))) {
        if ($folders.ContainsKey($pair[0])) { $names[$pair[1]] = $folders[$pair[0]] }
    }
    $sources = @(
        (Get-WineKeyValues 'system.reg' 'System\CurrentControlSet\Control\Session Manager\Environment'),
        (Get-WineKeyValues 'user.reg' 'Environment'))
    foreach ($source in $sources) {
        if ($null -eq $source) { continue }
        foreach ($name in @($source.Keys)) {
            if ($name -eq 'path' -or $name -eq 'pathext') { continue }
            $names[$name] = Expand-Names $source[$name] $names
        }
    }
    return $names
}

# %NAME% replaced from a table of lower-case names; unknown names stay as written.
function Expand-Names([string]$Text, $Names) {
    return [regex]::Replace($Text, '%([^%]+)%', {
        param($m)
        $key = $m.Groups[1].Value.ToLowerInvariant()
        if ($Names.ContainsKey($key)) { return $Names[$key] }
        return $m.Value
    })
}

# %NAME% references as the system the uninstaller runs on reads them.
function Expand-Variables([string]$Text) {
    if ($Text.IndexOf([char]'%') -lt 0) { return $Text }
    if (Test-OnWindows) { return [Environment]::ExpandEnvironmentVariables($Text) }
    if ($null -eq $script:PrefixEnvironment) { $script:PrefixEnvironment = Get-PrefixEnvironment }
    return Expand-Names $Text $script:PrefixEnvironment
}
$script:PrefixEnvironment = $null

# Whether a file is there, found as Windows and Wine find it: under Wine a name matches in any
# letter case, which the file system under the prefix does not do.
function Test-ProgramFile([string]$Path) {
    $expanded = Expand-Variables $Path
    $hostPath = ConvertTo-HostPath $expanded
    if ($null -eq $hostPath) { return $false }
    if (Test-Path -LiteralPath $hostPath -PathType Leaf) { return $true }
    if (Test-OnWindows) { return $false }
    $parts = Split-WindowsPath $expanded
    $at = ConvertTo-HostPath ($parts.Root + '\')
    foreach ($element in $parts.Elements) {
        $next = [System.IO.Path]::Combine($at, $element)
        if (-not ([System.IO.Directory]::Exists($next) -or [System.IO.File]::Exists($next))) {
            try { $next = Find-FolderEntry $at $element } catch { return $false }
            if ($null -eq $next) { return $false }
        }
        $at = $next
    }
    return [System.IO.File]::Exists($at)
}

# The entry of a folder whose name is $Name in any letter case; $null when there is none. Throws
# when the folder cannot be listed.
function Find-FolderEntry([string]$Folder, [string]$Name) {
    foreach ($entry in [System.IO.Directory]::GetFileSystemEntries($Folder)) {
        if ([string]::Equals([System.IO.Path]::GetFileName($entry), $Name, [System.StringComparison]::OrdinalIgnoreCase)) { return $entry }
    }
    return $null
}

# Splits a command line the way the C runtime does (for handing arguments to wine one by one).
function Split-CommandLine([string]$Line) {
    $result = New-Object System.Collections.ArrayList
    $sb = New-Object System.Text.StringBuilder
    $inQuotes = $false
    $hasArg = $false
    $i = 0
    while ($i -lt $Line.Length) {
        $c = $Line[$i]
        if ($c -eq '\') {
            $n = 0
            while ($i -lt $Line.Length -and $Line[$i] -eq '\') { $n++; $i++ }
            if ($i -lt $Line.Length -and $Line[$i] -eq '"') {
                [void]$sb.Append('\' * [int][Math]::Floor($n / 2))
                if ($n % 2 -eq 1) { [void]$sb.Append('"'); $i++ }
            } else {
                [void]$sb.Append('\' * $n)
            }
            $hasArg = $true
            continue
        }
        if ($c -eq '"') {
            if ($inQuotes -and $i + 1 -lt $Line.Length -and $Line[$i + 1] -eq '"') {
                [void]$sb.Append('"'); $i += 2; continue
            }
            $inQuotes = -not $inQuotes; $hasArg = $true; $i++; continue
        }
        if (($c -eq ' ' -or $c -eq "`t") -and -not $inQuotes) {
            if ($hasArg) { [void]$result.Add($sb.ToString()); [void]$sb.Clear(); $hasArg = $false }
            $i++; continue
        }
        [void]$sb.Append($c); $hasArg = $true; $i++
    }
    if ($hasArg) { [void]$result.Add($sb.ToString()) }
    return ,$result
}

# The system folder, where a program named without any folder is taken from: Windows' own, or the
# prefix's under Wine.
function Get-SystemFolder {
    if (Test-OnWindows) { return [Environment]::SystemDirectory }
    return 'C:\windows\system32'
}

# Whether a program is named without any folder: no drive and no separator (msiexec, MsiExec.exe).
function Test-BareName([string]$Program) {
    return $Program.Length -gt 0 -and $Program.IndexOfAny([char[]]@('\', '/', ':')) -lt 0
}

# A program named without any folder as the system folder's file, with ".exe" added when the name
# has no extension, as CreateProcess adds it; any other name as it is. ShellExecute and wine would
# look for a bare name in the current folder and on the PATH, where anybody may have left a program
# of that name.
function Resolve-ProgramName([string]$Program) {
    if (-not (Test-BareName $Program)) { return $Program }
    if ($Program.IndexOf([char]'.') -lt 0) { $Program += '.exe' }
    return (Get-SystemFolder) + '\' + $Program
}

# Program and argument text of a registered uninstall command, and the program's name as the
# command gives it when that has no folder (the program is then the system folder's), else ''.
function Split-UninstallCommand([string]$Command) {
    $text = $Command.Trim()
    $program = $null
    $arguments = ''
    if ($text.StartsWith('"', [System.StringComparison]::Ordinal)) {
        $close = $text.IndexOf([char]'"', 1)
        if ($close -lt 0) { throw "The uninstall command has an unmatched quote" }
        $program = $text.Substring(1, $close - 1)
        $arguments = $text.Substring($close + 1).Trim()
    } else {
        # An unquoted path with spaces: the shortest prefix ending in .exe that names a file.
        $m = [regex]::Matches($text, '\.exe(?=\s|$)', 'IgnoreCase, CultureInvariant')
        foreach ($hit in $m) {
            $candidate = $text.Substring(0, $hit.Index + 4)
            if (Test-ProgramFile (Resolve-ProgramName (Expand-Variables $candidate))) {
                $program = $candidate
                $arguments = $text.Substring($hit.Index + 4).Trim()
                break
            }
        }
        if ($null -eq $program) {
            $space = $text.IndexOfAny([char[]]@(' ', "`t"))
            if ($m.Count -gt 0) {
                $program = $text.Substring(0, $m[0].Index + 4)
                $arguments = $text.Substring($m[0].Index + 4).Trim()
            } elseif ($space -gt 0) {
                $program = $text.Substring(0, $space)
                $arguments = $text.Substring($space + 1).Trim()
            } else {
                $program = $text
            }
        }
    }
    $program = Expand-Variables $program
    $named = ''
    if (Test-BareName $program) {
        $named = $program
        $program = Resolve-ProgramName $program
    }
    $leaf = ($program -split '[\\/]')[-1]
    if ([regex]::IsMatch($leaf, '^msiexec(\.exe)?$', 'IgnoreCase, CultureInvariant')) {
        # The job is to remove the product: an install request becomes a removal.
        $arguments = [regex]::Replace($arguments, '(^|\s)([/-])[Ii]\s*(?=\{)', '$1$2X')
    }
    return @($program, $arguments, $named)
}

# The hand-off copies among a list of processes (records with Id, ParentId, Name, Path, Started;
# Path is $null where it cannot be read, ParentId 0 where it is not known): each started after the
# launch and was started by the uninstaller or by another copy, or runs from a program file under
# the temporary folder, or, with its program file unknown (an elevated process), bears a name that
# uninstallers hand off to (Inno Setup's _iuXXXX.tmp and _unins.tmp, NSIS's Au_.exe). This script
# and what it started itself are never copies.
function Select-HandOffProcesses($Processes, [string[]]$TempFolders, [datetime]$Launched, [int]$UninstallerId, [int]$Self = $PID) {
    $roots = @($TempFolders | Where-Object { -not [string]::IsNullOrEmpty($_) } | ForEach-Object { $_.TrimEnd('\') + '\' })
    $later = @($Processes | Where-Object {
        $null -ne $_.Started -and $_.Started -ge $Launched -and $_.Id -ne $Self -and $_.ParentId -ne $Self
    })
    $found = @{}
    $known = @{}
    $known[$UninstallerId] = $true
    do {
        $added = $false
        foreach ($p in $later) {
            if ($found.ContainsKey($p.Id)) { continue }
            $match = $known.ContainsKey($p.ParentId)
            if ($null -ne $p.Path) {
                foreach ($root in $roots) {
                    if ($p.Path.StartsWith($root, [System.StringComparison]::OrdinalIgnoreCase)) { $match = $true }
                }
            } elseif ([regex]::IsMatch([string]$p.Name, '^(_iu[0-9a-z]*\.tmp|_unins[0-9a-z]*\.tmp|au_)$', 'IgnoreCase, CultureInvariant')) {
                $match = $true
            }
            if ($match) { $found[$p.Id] = $p; $known[$p.Id] = $true; $added = $true }
        }
    } while ($added)
    return @($found.Values)
}

# Win32_Process from WMI, asked in a runspace of its own and waited for $script:WmiSeconds at most,
# and no longer than what is left of the bound of -WaitSeconds: on a Windows whose WMI repository is
# broken, and under Wine, the question may never be answered. A question left unanswered goes on in
# the background, on a thread that a call into WMI may hold for good: Exit-Script then ends the
# process as a whole.
function Get-WmiProcesses {
    $query = [powershell]::Create()
    [void]$query.AddCommand('Get-CimInstance').AddParameter('ClassName', 'Win32_Process').AddParameter(
        'Property', [string[]]@('ProcessId', 'ParentProcessId', 'ExecutablePath', 'CreationDate')).AddParameter(
        'ErrorAction', 'Stop')
    $pending = $query.BeginInvoke()
    $wait = [int]($script:WmiSeconds * 1000)
    $left = Get-WaitLeft
    $bounded = $left -ge 0 -and $left -lt $wait
    if ($bounded) { $wait = $left }
    if (-not $pending.AsyncWaitHandle.WaitOne($wait)) {
        $script:WmiLeftBehind = $true
        [void]$query.BeginStop($null, $null)
        if ($bounded) { throw 'no answer before the time for the uninstaller ran out' }
        throw ('no answer within ' + $script:WmiSeconds + ' seconds')
    }
    try { return @($query.EndInvoke($pending)) } finally { $query.Dispose() }
}
$script:WmiSeconds = 10
$script:WmiLeftBehind = $false

# Ends the script with its exit code. After a question to WMI that never came back, "exit" would
# wait for the thread that asked it, so the process is ended at once (what was written is flushed).
function Exit-Script([int]$Code) {
    if ($script:WmiLeftBehind) {
        [Console]::Out.Flush()
        [Console]::Error.Flush()
        [Environment]::Exit($Code)
    }
    exit $Code
}

# The running processes as records for Select-HandOffProcesses, read with Get-Process (Path and
# Started are $null where they cannot be read). The parent of a process whose program file cannot
# be read, as of an elevated one, is asked of WMI, once for each such process, and only for one
# seen so at the previous poll too: a process that is starting or ending has no program file for a
# moment either. What WMI answers is kept, so a process that is not a copy (WMI's own worker, a
# service) costs one question. WMI may be switched off, broken or (under Wine) absent, and once it
# has failed or not answered in time it is not asked again: the wait then rests on the other rules.
# $script:Pending counts the processes seen without a program file for the first time, which may
# still turn out to be copies.
function Get-ProcessRecords([datetime]$Launched) {
    $records = @(Get-Process | ForEach-Object {
        $path = $null
        $started = $null
        try { $path = $_.Path } catch { $path = $null }
        try { $started = $_.StartTime } catch { $started = $null }
        New-Object PSObject -Property @{ Id = [int]$_.Id; ParentId = 0; Name = [string]$_.ProcessName; Path = $path; Started = $started }
    })
    # A process that has ended frees its id for another.
    $running = @{}
    foreach ($r in $records) { $running[$r.Id] = $true }
    foreach ($id in @($script:Parents.Keys)) { if (-not $running.ContainsKey($id)) { $script:Parents.Remove($id) } }
    # The idle and system processes (0 and 4) have no program file and are never copies.
    $unknown = @($records | Where-Object {
        $null -eq $_.Path -and $_.Id -ne 0 -and $_.Id -ne 4 -and -not $script:Parents.ContainsKey($_.Id) -and
        ($null -eq $_.Started -or $_.Started -ge $Launched)
    })
    $previous = $script:Unreadable
    $script:Unreadable = @{}
    foreach ($r in $unknown) { $script:Unreadable[$r.Id] = $true }
    $script:Pending = 0
    if (-not $script:WmiFailed) { $script:Pending = @($unknown | Where-Object { -not $previous.ContainsKey($_.Id) }).Count }
    $ask = @($unknown | Where-Object { $previous.ContainsKey($_.Id) })
    if ($ask.Count -gt 0 -and -not $script:WmiFailed) {
        try {
            $byId = @{}
            foreach ($w in (Get-WmiProcesses)) {
                $byId[[int]$w.ProcessId] = $w
            }
            foreach ($r in $ask) {
                if ($byId.ContainsKey($r.Id)) {
                    $w = $byId[$r.Id]
                    $script:Parents[$r.Id] = @{ ParentId = [int]$w.ParentProcessId; Path = $w.ExecutablePath; Started = $w.CreationDate }
                }
            }
        } catch {
            $script:WmiFailed = $true
            $script:Pending = 0
            $reason = $_.Exception
            if ($null -ne $reason.InnerException) { $reason = $reason.InnerException } # EndInvoke's own wrapping
            [Console]::Error.WriteLine('uninstall-elevated: WMI did not answer (' + $reason.Message +
                '), so the parents of processes cannot be read; waiting only for copies known by their folder or name')
        }
    }
    foreach ($r in $records) {
        if (-not $script:Parents.ContainsKey($r.Id)) { continue }
        $w = $script:Parents[$r.Id]
        $r.ParentId = $w.ParentId
        if ($null -ne $w.Path) { $r.Path = $w.Path }
        if ($null -eq $r.Started) { $r.Started = $w.Started }
    }
    return $records
}
$script:WmiFailed = $false
$script:Parents = @{}
$script:Unreadable = @{}
$script:Pending = 0

# Waits while hand-off copies of the uninstaller run, with a look each second, and gives up after
# $Limit (15 minutes), saying so unless -Quiet (the caller then says why), and naming the copies
# still running in $script:StillRunning. A process not yet known to be a copy or not holds up the
# wait only in its first few polls, the time an uninstaller takes to start its copy: processes that
# keep appearing (services, WMI's own workers) cannot make it last. Answers whether it gave up with
# a copy still running.
function Wait-HandOff([int]$UninstallerId, [datetime]$Launched, [timespan]$Limit = [timespan]::FromMinutes(15), [switch]$Quiet) {
    $temps = @([System.IO.Path]::GetTempPath(), [Environment]::GetEnvironmentVariable('TEMP'),
        [Environment]::GetEnvironmentVariable('TMP'))
    $deadline = (Get-Date) + $Limit
    $poll = 0
    while ($true) {
        $poll++
        $copies = @(Select-HandOffProcesses (Get-ProcessRecords $Launched) $temps $Launched $UninstallerId)
        if ($copies.Count -eq 0 -and ($script:Pending -eq 0 -or $poll -ge 3)) { return $false }
        if ((Get-Date) -ge $deadline) {
            # Only processes not yet known to be copies or not: none is known to run.
            if ($copies.Count -eq 0) { return $false }
            $script:StillRunning = @($copies | ForEach-Object { [string]$_.Name + ' (' + $_.Id + ')' }) -join ', '
            if (-not $Quiet) {
                [Console]::Error.WriteLine('uninstall-elevated: stopped waiting for the uninstaller after ' +
                    (Format-Duration ([int]$Limit.TotalSeconds)) + '; still running: ' + $script:StillRunning)
            }
            return $true
        }
        Start-Sleep -Seconds 1
    }
}
$script:StillRunning = ''

# A number of seconds as the messages give it: in minutes when they are whole minutes, else in
# seconds.
function Format-Duration([int]$Seconds) {
    $count = $Seconds
    $unit = 'second'
    if ($Seconds -ge 60 -and $Seconds % 60 -eq 0) {
        $count = $Seconds / 60
        $unit = 'minute'
    }
    if ($count -ne 1) { $unit += 's' }
    return [string]$count + ' ' + $unit
}

# The bound of -WaitSeconds on the whole wait for the uninstaller: $null for none, else the time it
# ends, set by Start-WaitBound as the uninstaller (or reg.exe) is started.
function Start-WaitBound {
    if ($WaitSeconds -gt 0) { $script:WaitUntil = [DateTime]::UtcNow.AddSeconds($WaitSeconds) }
}
$script:WaitUntil = $null

# The milliseconds left of the bound, as far as a wait can take them (about 24 days); -1 when there
# is none.
function Get-WaitLeft {
    if ($null -eq $script:WaitUntil) { return -1 }
    $left = [Math]::Ceiling(($script:WaitUntil - [DateTime]::UtcNow).TotalMilliseconds)
    return [int][Math]::Min([Math]::Max(0, $left), [int]::MaxValue)
}

# Waits for a started process to end, within what is left of the bound; answers $false when the
# bound came first. The process is left running then.
function Wait-Ended($Process) {
    if ($null -eq $script:WaitUntil) {
        $Process.WaitForExit()
        return $true
    }
    return [bool]$Process.WaitForExit((Get-WaitLeft))
}

# The bound has passed with the uninstaller still at work: says so on both streams (standard
# output only the line the program looks for) and ends with ERROR_TIMEOUT. Nothing is ended.
function Stop-TimedOut {
    [Console]::Error.WriteLine('uninstall-elevated: the uninstaller did not finish within ' + (Format-Duration $WaitSeconds) +
        '; it was left running')
    if ($script:StillRunning -ne '') { [Console]::Error.WriteLine('uninstall-elevated: still running: ' + $script:StillRunning) }
    [Console]::Out.Write("uninstaller-timed-out`n")
    [Console]::Out.Flush()
    Exit-Script 1460
}

# Starts the uninstaller elevated; a declined prompt ends the script with 1223.
function Start-Elevated([string]$Program, [string]$Arguments) {
    $info = New-Object System.Diagnostics.ProcessStartInfo
    $info.FileName = $Program
    $info.Arguments = $Arguments
    $info.UseShellExecute = $true
    $info.Verb = 'runas'
    if ($OwnerWindow -ne 0) {
        # ShellExecuteEx's window: .NET hands it over only with the shell's own error messages on.
        $info.ErrorDialog = $true
        $info.ErrorDialogParentHandle = [IntPtr]$OwnerWindow
    }
    try {
        return [System.Diagnostics.Process]::Start($info)
    } catch {
        $inner = $_.Exception
        while ($null -ne $inner) {
            if ($inner -is [System.ComponentModel.Win32Exception] -and $inner.NativeErrorCode -eq 1223) { exit 1223 }
            $inner = $inner.InnerException
        }
        throw
    }
}

function Invoke-OnWindows([string]$Program, [string]$Arguments) {
    # Creation times have a coarse clock: a little slack keeps the copy from looking older.
    $launched = (Get-Date).AddSeconds(-2)
    $process = Start-Elevated $Program $Arguments
    if ($null -eq $process) { return 0 } # handed to a running program: nothing to wait for
    if (-not (Wait-Ended $process)) { Stop-TimedOut }
    $code = $process.ExitCode
    # The hand-off wait keeps its own limit unless less than that is left of the bound.
    $limit = [timespan]::FromMinutes(15)
    $left = Get-WaitLeft
    $bounded = $left -ge 0 -and $left -lt $limit.TotalMilliseconds
    if ($bounded) { $limit = [timespan]::FromMilliseconds($left) }
    if ((Wait-HandOff $process.Id $launched $limit -Quiet:$bounded) -and $bounded) { Stop-TimedOut }
    return $code
}

# Wine only: runs a program of this machine, within what is left of the bound, and answers its exit
# code, or $null when the bound came first (the program is left running). What it prints goes on
# to standard error, where the program's log records it, so that standard output carries only the
# script's own answer: a shell starts it with its standard output joined to standard error, which
# needs no thread of this script to pass the text on while it waits.
function Invoke-WineProgram([string]$Program, [string[]]$Arguments) {
    $info = [System.Diagnostics.ProcessStartInfo]::new('/bin/sh')
    $info.UseShellExecute = $false
    foreach ($argument in @('-c', 'exec "$0" "$@" 1>&2', $Program) + $Arguments) { $info.ArgumentList.Add($argument) }
    $process = [System.Diagnostics.Process]::Start($info)
    if (-not (Wait-Ended $process)) { return $null }
    return $process.ExitCode
}

# Waits for the Wine server of the prefix to end: it ends once every program in the prefix has
# ended, and writes the registry to system.reg.
function Wait-WineServer {
    $server = Find-WineProgram 'wineserver'
    if ($null -eq $server) {
        [Console]::Error.WriteLine('uninstall-elevated: wineserver was not found; not waiting for the prefix')
        return
    }
    if ($null -eq (Invoke-WineProgram $server @('-w'))) { Stop-TimedOut }
}

# Runs wine in the prefix with the given arguments, then waits for the prefix's server (so that the
# registry is written); answers wine's exit code, or 127 when there is no wine.
function Invoke-Wine([string[]]$Arguments) {
    $wine = Find-WineProgram 'wine'
    if ($null -eq $wine) {
        [Console]::Error.WriteLine('uninstall-elevated: wine was not found')
        return 127
    }
    $code = Invoke-WineProgram $wine $Arguments
    if ($null -eq $code) { Stop-TimedOut }
    Wait-WineServer
    return $code
}

function Invoke-UnderWine([string]$Program, [string]$Arguments) {
    $argv = [System.Collections.Generic.List[string]]::new()
    $argv.Add($Program)
    foreach ($argument in (Split-CommandLine $Arguments)) { $argv.Add($argument) }
    return Invoke-Wine $argv.ToArray()
}

# Whether the uninstall command's program file is there: 'present', 'missing' or 'unknown'. A file
# that cannot be seen may still be there (a drive that is not plugged in or not mounted, a share the
# session has no connection to, a folder this account may not list, a path too long for Windows
# PowerShell 5.1), so 'missing' is answered only on proof: the drive or share answers and holds
# something, the nearest folder on the path that exists can be listed, and the next element of the
# path is not in it. Anything else is 'unknown', with the reason in $script:Unreachable. A path
# that is neither a drive's nor a share's (a relative one) is run as it stands and counts as
# present; a program named without any folder never comes here (see Resolve-ProgramName).
function Get-ProgramPresence([string]$Program) {
    $script:Unreachable = ''
    if ($Program -cnotmatch '^([A-Za-z]:[\\/]|\\\\)') { return 'present' }
    $hostPath = ConvertTo-HostPath $Program
    try {
        if ($null -ne $hostPath -and (Test-Path -LiteralPath $hostPath -PathType Leaf)) { return 'present' }
    } catch { } # not seen: the proof below decides
    $parts = Split-WindowsPath $Program
    if ($null -eq $parts -or $parts.Elements.Count -eq 0) {
        $script:Unreachable = 'it is not a path to a file'
        return 'unknown'
    }
    if ($Program.Length -ge 260) {
        $script:Unreachable = 'the path is 260 characters or longer, which Windows PowerShell cannot see'
        return 'unknown'
    }
    $folder = ConvertTo-HostPath ($parts.Root + '\')
    if ($null -eq $folder) {
        $script:Unreachable = 'the prefix has no way to a network share'
        return 'unknown'
    }
    try {
        $rootEntries = @([System.IO.Directory]::GetFileSystemEntries($folder))
    } catch {
        $script:Unreachable = $parts.Root + ' is not there or cannot be read'
        return 'unknown'
    }
    # A mount point with nothing mounted on it is an empty folder.
    if ($rootEntries.Count -eq 0) {
        $script:Unreachable = $parts.Root + ' holds nothing (a drive that is not mounted?)'
        return 'unknown'
    }
    $shown = $parts.Root
    for ($i = 0; $i -lt $parts.Elements.Count; $i++) {
        $element = $parts.Elements[$i]
        $last = $i -eq $parts.Elements.Count - 1
        $next = [System.IO.Path]::Combine($folder, $element)
        if (-not $last -and [System.IO.Directory]::Exists($next)) {
            $folder = $next
            $shown = $shown + '\' + $element
            continue
        }
        # Not seen under its own name: the folder's listing decides.
        try {
            $found = Find-FolderEntry $folder $element
        } catch {
            $script:Unreachable = $shown + ' cannot be listed'
            return 'unknown'
        }
        if ($null -eq $found) { return 'missing' }
        # Wine finds a name in any letter case; the file system under it does not.
        if (-not (Test-OnWindows)) {
            if ($last -and [System.IO.File]::Exists($found)) { return 'present' }
            if (-not $last -and [System.IO.Directory]::Exists($found)) {
                $folder = $found
                $shown = $shown + '\' + $element
                continue
            }
        }
        $script:Unreachable = $shown + '\' + $element + ' is there but cannot be read'
        return 'unknown'
    }
    return 'present'
}
$script:Unreachable = ''

# The key below HKLM when it is one of the machine-wide uninstall registrations (either view), as
# "SOFTWARE\...\Uninstall\<name>"; $null for any other key.
function Get-UninstallSubKey([string]$Key) {
    $m = [regex]::Match($Key, '^(?:HKLM|HKEY_LOCAL_MACHINE)\\(SOFTWARE\\(?:WOW6432Node\\)?Microsoft\\Windows\\CurrentVersion\\Uninstall\\[^\\]+)$', 'IgnoreCase, CultureInvariant')
    if (-not $m.Success) { return $null }
    return $m.Groups[1].Value
}

# The DisplayName of the key as it stands now; $null when the key is gone, '' when it has none.
function Get-RegisteredName([string]$SubKey) {
    if (Test-OnWindows) {
        $base = [Microsoft.Win32.RegistryKey]::OpenBaseKey([Microsoft.Win32.RegistryHive]::LocalMachine, [Microsoft.Win32.RegistryView]::Registry64)
        $key = $base.OpenSubKey($SubKey)
        if ($null -eq $key) { return $null }
        $name = $key.GetValue('DisplayName')
        $key.Close()
        if ($name -is [string]) { return $name }
        return ''
    }
    # Without system.reg there is no registry to look in: that is no proof that the key is gone.
    if (-not [System.IO.File]::Exists([System.IO.Path]::Combine((Get-WinePrefix), 'system.reg'))) {
        throw ((Get-WinePrefix) + ' is not a Wine prefix: it holds no system.reg')
    }
    $values = Get-WineKeyValues 'system.reg' $SubKey
    if ($null -eq $values) { return $null }
    if ($values.ContainsKey('displayname')) { return $values['displayname'] }
    return ''
}

# Deletes an orphaned registration; answers the exit code (0 when the key is gone).
function Remove-OrphanedRegistration([string]$Program, [string]$Key) {
    $subKey = Get-UninstallSubKey $Key
    if ($null -eq $subKey) {
        [Console]::Error.WriteLine("uninstall-elevated: the uninstaller $Program does not exist, and $Key is not an uninstall registration; nothing was removed")
        return 1
    }
    $name = Get-RegisteredName $subKey
    if ($null -eq $name) {
        [Console]::Error.WriteLine("uninstall-elevated: the uninstaller $Program does not exist, and the registration $Key is already gone")
        return 0
    }
    if (-not (Test-TolvanName $name)) {
        [Console]::Error.WriteLine("uninstall-elevated: the uninstaller $Program does not exist, but $Key no longer names TOLVAN; nothing was removed")
        return 1
    }
    [Console]::Error.WriteLine("uninstall-elevated: the uninstaller $Program does not exist; removing the orphaned registration $Key")
    $fullKey = 'HKLM\' + $subKey
    if (Test-OnWindows) {
        # By its full path (a search by name could find another reg.exe first); /reg:64 so that a
        # 32-bit PowerShell names the same key as the discovery did.
        $reg = Join-Path $env:SystemRoot 'System32\reg.exe'
        $process = Start-Elevated $reg ('delete "' + $fullKey + '" /f /reg:64')
        if ($null -eq $process) { return 1 }
        if (-not (Wait-Ended $process)) { Stop-TimedOut }
        $code = $process.ExitCode
    } else {
        # The prefix's server writes the change to system.reg when it ends.
        $code = Invoke-Wine @('reg', 'delete', $fullKey, '/f', '/reg:64')
    }
    if ($code -ne 0) {
        [Console]::Error.WriteLine("uninstall-elevated: deleting $Key ended with exit code $code")
    }
    return $code
}

function Invoke-Main {
    try {
        if ([string]::IsNullOrWhiteSpace($UninstallString)) {
            [Console]::Error.WriteLine('uninstall-elevated: no uninstall command was given')
            exit 2
        }
        $parts = Split-UninstallCommand $UninstallString
        if ($parts[2] -ne '') {
            # Named without a folder: the system folder's program or none, and none proves nothing.
            if (-not (Test-ProgramFile $parts[0])) {
                $kept = ''
                if (-not [string]::IsNullOrWhiteSpace($RegistryKey)) { $kept = '; the registration ' + $RegistryKey + ' was left as it is' }
                [Console]::Error.WriteLine('uninstall-elevated: the uninstaller ' + $parts[2] + ' is named without a folder, and the system folder has no ' +
                    $parts[0] + '; nothing was run' + $kept)
                exit 1
            }
        } elseif (-not [string]::IsNullOrWhiteSpace($RegistryKey)) {
            $presence = Get-ProgramPresence $parts[0]
            if ($presence -eq 'missing') {
                Start-WaitBound
                exit (Remove-OrphanedRegistration $parts[0] $RegistryKey)
            }
            if ($presence -eq 'unknown') {
                [Console]::Error.WriteLine('uninstall-elevated: the uninstaller ' + $parts[0] + ' cannot be reached: ' +
                    $script:Unreachable + '; the registration ' + $RegistryKey + ' was left as it is')
                exit 1
            }
        }
        Start-WaitBound
        if (Test-OnWindows) { $code = Invoke-OnWindows $parts[0] $parts[1] } else { $code = Invoke-UnderWine $parts[0] $parts[1] }
        Exit-Script $code
    } catch {
        [Console]::Error.WriteLine('uninstall-elevated: ' + $_.Exception.Message)
        exit 1
    }
}

# Dot-sourced (by the tests), the script only defines its functions.
if ($MyInvocation.InvocationName -ne '.') { Invoke-Main }
