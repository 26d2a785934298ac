# Deletes the listed folders and files. -Paths is one text: a PowerShell array expression of
# single-quoted paths, such as @('C:\a','C:\b''s'). It is read with PowerShell's parser and never
# evaluated; anything but one array of single-quoted string constants (a requirement, a using
# statement, a parameter block, any other expression) deletes nothing and exits with code 2.
# Nothing outside a listed path changes, not even a permission: what an entry is gets decided
# without following it, links (symbolic links, junctions) are removed as links, and the read-only
# flag is cleared only on a real file or folder that is itself being removed (on systems other
# than Windows only on folders, whose entries cannot go otherwise; unlinking a file needs nothing
# of the file).
# Each path is mapped the way Windows reads it: '.' and '..' elements are resolved first, and a
# '..' at the root stays at the root, so no path names anything outside its drive.
# A path that cannot be examined or removed is reported on standard error and the others still go.
# A file or folder that another program holds open (a plug-in host with the plug-in loaded, a virus
# scanner, the search indexer) is named once, "delete-items: in use: <path>", followed on Windows by
# " | held by <program> (process <id>), ..." where the Restart Manager can tell; the path is tried
# again, with a pause that grows from a quarter of a second to 8 seconds, until it goes or
# -HeldWaitSeconds (90 by default, 0 for no waiting) have passed since the first such file was
# found: one wait for the whole run, not one for each file. Other failures are not waited for.
# Exit code 0 when nothing listed remains and nothing failed, 1 otherwise.
# Standard output and standard error are UTF-8, whatever the console's code page.
# Runs on Windows PowerShell 5.1 and on PowerShell 7; on other systems each path is mapped into
# the Wine prefix ($env:WINEPREFIX, else ~/.wine).
param([string]$Paths = '', [int]$HeldWaitSeconds = 90)

$ErrorActionPreference = 'Stop'
Set-StrictMode -Version 2
# UTF-8 on both streams before anything is written: on Windows PowerShell 5.1 the console's code
# page governs both when they are redirected, and the paths reported may hold any letter.
try { [Console]::OutputEncoding = [System.Text.UTF8Encoding]::new($false) } catch { }

# The Wine layer shared by the scripts (assets/layer/wine-prefix.ps1); building the pack puts the
# file itself in place of the next line.
. ([System.IO.Path]::Combine($PSScriptRoot, '..', 'layer', 'wine-prefix.ps1'))

function Stop-Refused([string]$Why) {
    [Console]::Error.WriteLine('delete-items: refused: ' + $Why)
    exit 2
}

# The single-quoted constants of an array expression, or a refusal.
function Read-PathList([string]$Text) {
    # Requirements and using statements stand before everything else: the text has to start
    # with the array itself.
    if ($Text -notmatch '^[ \t\r\n]*@\(') { Stop-Refused 'the list must start with @(' }
    $tokens = $null
    $errors = $null
    $ast = [System.Management.Automation.Language.Parser]::ParseInput($Text, [ref]$tokens, [ref]$errors)
    if ($errors.Count -gt 0) { Stop-Refused ('the list does not parse: ' + $errors[0].Message) }
    if ($null -ne $ast.ParamBlock -or $null -ne $ast.BeginBlock -or $null -ne $ast.ProcessBlock -or
        $null -ne $ast.DynamicParamBlock) { Stop-Refused 'the list holds more than one expression' }
    if ($null -ne $ast.ScriptRequirements) { Stop-Refused 'the list holds a requirement' }
    if ($ast.UsingStatements.Count -gt 0) { Stop-Refused 'the list holds a using statement' }
    if ($ast.Attributes.Count -gt 0) { Stop-Refused 'the list holds an attribute' }
    foreach ($extra in @('CleanBlock')) {
        $p = $ast.PSObject.Properties[$extra]
        if ($null -ne $p -and $null -ne $p.Value) { Stop-Refused 'the list holds more than one expression' }
    }
    $end = $ast.EndBlock
    if ($null -eq $end -or $end.Statements.Count -ne 1 -or ($null -ne $end.Traps -and $end.Traps.Count -gt 0)) {
        Stop-Refused 'the list must be exactly one array expression'
    }
    $expr = Get-OnlyExpression $end.Statements[0]
    if ($expr -isnot [System.Management.Automation.Language.ArrayExpressionAst]) {
        Stop-Refused 'the list is not an array expression'
    }
    $inner = $expr.SubExpression
    if (($null -ne $inner.Traps -and $inner.Traps.Count -gt 0) -or $inner.Statements.Count -gt 1) {
        Stop-Refused 'the array holds more than one statement'
    }
    $result = [System.Collections.ArrayList]::new()
    if ($inner.Statements.Count -eq 0) { return ,$result }
    $content = Get-OnlyExpression $inner.Statements[0]
    $elements = @()
    if ($content -is [System.Management.Automation.Language.ArrayLiteralAst]) {
        $elements = @($content.Elements)
    } else {
        $elements = @($content)
    }
    foreach ($e in $elements) {
        if ($e -isnot [System.Management.Automation.Language.StringConstantExpressionAst] -or
            $e.StringConstantType -ne [System.Management.Automation.Language.StringConstantType]::SingleQuoted) {
            Stop-Refused ('not a single-quoted string: ' + $e.Extent.Text)
        }
        [void]$result.Add($e.Value)
    }
    return ,$result
}

function Get-OnlyExpression($Statement) {
    if ($Statement -isnot [System.Management.Automation.Language.PipelineAst] -or
        $Statement.PipelineElements.Count -ne 1) { Stop-Refused 'not a plain expression' }
    $element = $Statement.PipelineElements[0]
    if ($element -isnot [System.Management.Automation.Language.CommandExpressionAst] -or
        $element.Redirections.Count -gt 0) { Stop-Refused 'not a plain expression' }
    return $element.Expression
}

# What a listed path names on this machine (the extended form on Windows, so that depth is no
# limit); $null when it names nothing here. A drive or share root is refused.
function Get-DeletionTarget([string]$Path) {
    $parts = Split-WindowsPath $Path
    if ($null -eq $parts) { return $null }
    if ($parts.Elements.Count -eq 0) { throw 'a drive or share root is never deleted' }
    return ConvertTo-HostPath $Path -Extended
}

# The entry's own attributes (a link's, not its target's); $null when nothing is there.
function Get-EntryAttributes([string]$Path) {
    try {
        return [System.IO.File]::GetAttributes($Path)
    } catch [System.IO.FileNotFoundException], [System.IO.DirectoryNotFoundException] {
        return $null
    }
}

# Clears the read-only flag of a real file or folder that is about to be removed.
function Clear-ReadOnly([string]$Path, [System.IO.FileAttributes]$Attributes) {
    if (($Attributes -band [System.IO.FileAttributes]::ReadOnly) -ne 0) {
        [System.IO.File]::SetAttributes($Path, $Attributes -band (-bnot [System.IO.FileAttributes]::ReadOnly))
    }
}

# The real folders (never a link) at the first level below $Path that holds at least $Count of
# them, going no deeper than $Depth levels; empty when there are fewer at every level. A link found
# on the way is not gone into, and stays for the deletion of its parent.
function Get-FolderShares([string]$Path, [int]$Count, [int]$Depth) {
    $level = @($Path)
    for ($d = 0; $d -lt $Depth; $d++) {
        $next = [System.Collections.Generic.List[string]]::new()
        foreach ($folder in $level) {
            foreach ($child in [System.IO.Directory]::GetDirectories($folder)) {
                $a = [System.IO.File]::GetAttributes($child)
                if (($a -band [System.IO.FileAttributes]::ReparsePoint) -eq 0) { $next.Add($child) }
            }
        }
        if ($next.Count -ge $Count) { return $next.ToArray() }
        if ($next.Count -eq 0) { break }
        $level = $next
    }
    return @()
}

# Deletes the folders in $Folders side by side, on as many threads as the machine has processors,
# each with the platform's recursive deletion; one that fails (an entry in use, read-only or not
# permitted) is left as it is, for the caller to take on. The deletion is a compiled expression,
# .NET's own, since a script block cannot run on the pool's threads; Parallel.For takes it, which
# needs no generic method (their inference differs between PowerShell versions).
function Remove-FoldersSideBySide([string[]]$Folders) {
    $x = [System.Linq.Expressions.Expression]
    $index = $x::Parameter([int], 'index')
    $folder = $x::ArrayIndex($x::Constant($Folders), $index)
    $delete = $x::Call([System.IO.Directory].GetMethod('Delete', [type[]]@([string], [bool])), $folder, $x::Constant($true))
    $body = $x::TryCatch($delete, $x::Catch([System.Exception], $x::Empty()))
    $action = $x::Lambda([System.Action[int]], $body, $index).Compile()
    [void][System.Threading.Tasks.Parallel]::For(0, $Folders.Count, $action)
}

# Deletes one entry without ever following a link out of it.
function Remove-Entry([string]$Path) {
    $attributes = Get-EntryAttributes $Path
    if ($null -eq $attributes) { return }
    $isDirectory = ($attributes -band [System.IO.FileAttributes]::Directory) -ne 0
    if (($attributes -band [System.IO.FileAttributes]::ReparsePoint) -ne 0) {
        # A link: removed as it stands. Its flags describe its target on other systems, so none
        # of them is touched.
        if ($isDirectory -and (Test-OnWindows)) {
            [System.IO.Directory]::Delete($Path, $false) # removes a junction or directory link itself
        } else {
            [System.IO.File]::Delete($Path) # unlink: the target stays
        }
        return
    }
    if ($isDirectory) {
        # First the platform's own recursive deletion, which is many times faster than a walk in
        # script: it removes every link inside as a link and changes no flag or mode. What it
        # refuses (a read-only entry on Windows, a folder without write permission elsewhere, an
        # entry in use) stays where it is, and the walk below takes on what is left, entry by entry.
        # A large folder (a plug-in bundle of thousands of files) is taken apart side by side first:
        # its real folders of the first level that has enough of them, each deleted on its own.
        try {
            $shares = Get-FolderShares $Path 8 4
            if ($shares.Count -gt 0) { Remove-FoldersSideBySide $shares }
            [System.IO.Directory]::Delete($Path, $true)
            return
        } catch {
            if ($null -eq (Get-EntryAttributes $Path)) { return }
        }
        Clear-ReadOnly $Path $attributes
        foreach ($child in @([System.IO.Directory]::GetFileSystemEntries($Path))) {
            $held = $script:HeldNow.Count
            try {
                Remove-Entry $child
            } catch {
                # A folder that could not go because of a held file inside says nothing of its own.
                if (Test-HeldOpen $_.Exception $child) { $script:HeldNow.Add($child) }
                elseif ($script:HeldNow.Count -eq $held) { Write-Problem $_.Exception.Message }
            }
        }
        [System.IO.Directory]::Delete($Path, $false)
        return
    }
    if (Test-OnWindows) { Clear-ReadOnly $Path $attributes }
    [System.IO.File]::Delete($Path)
}

# A line on standard error, each text once: a path tried again while a file in it is held fails
# the same way at every try.
function Write-Problem([string]$Text) {
    if ($script:Said.Add($Text)) { [Console]::Error.WriteLine('delete-items: ' + $Text) }
}
$script:Said = [System.Collections.Generic.HashSet[string]]::new([System.StringComparer]::Ordinal)

# Whether a failure to remove $Path means that another program holds it open: a sharing or lock
# violation (HRESULT 0x80070020, 0x80070021), and on Windows access denied on a file that is not
# read-only when the Restart Manager names a program that holds it, which is what deleting the
# program file of a running process or a loaded library answers. A refusal by permissions (a
# standard user's run on a bundle under Program Files) answers access denied too, but nothing holds
# the file: that is reported at once, not waited for. PowerShell wraps what a .NET call throws, so
# the whole chain of exceptions is looked at.
function Test-HeldOpen($Failure, [string]$Path) {
    for ($e = $Failure; $null -ne $e; $e = $e.InnerException) {
        if ($e.HResult -eq -2147024864 -or $e.HResult -eq -2147024863) { return $true }
        if ($e -is [System.UnauthorizedAccessException] -and (Test-OnWindows)) {
            try { $attributes = Get-EntryAttributes $Path } catch { return $false }
            if ($null -eq $attributes -or
                ($attributes -band ([System.IO.FileAttributes]::Directory -bor [System.IO.FileAttributes]::ReadOnly)) -ne 0) {
                return $false
            }
            try { return @(Get-FileHolders (ConvertFrom-ExtendedPath $Path)).Count -gt 0 } catch { return $false }
        }
    }
    return $false
}

# A path in the extended form (\\?\C:\..., \\?\UNC\server\...) in the ordinary one, where that form
# is short enough for the ordinary one to name it; any other path as it is.
function ConvertFrom-ExtendedPath([string]$Path) {
    if (-not $Path.StartsWith('\\?\', [System.StringComparison]::Ordinal)) { return $Path }
    $plain = $Path.Substring(4)
    if ($plain.StartsWith('UNC\', [System.StringComparison]::OrdinalIgnoreCase)) { $plain = '\\' + $plain.Substring(4) }
    if ($plain.Length -ge 260) { return $Path }
    return $plain
}

# Windows only: the programs that hold a file open, as the Restart Manager (rstrtmgr.dll) reports
# them, "<name> (process <id>)"; empty when it cannot tell (Wine's answers nothing). Neither .NET nor
# PowerShell has a call for this and the scripts carry no library, so the four functions and their
# structures (RM_UNIQUE_PROCESS and RM_PROCESS_INFO of RestartManager.h) are declared by hand in C#,
# as a binding library would declare them, and compiled only once a file is found held.
function Get-FileHolders([string]$Path) {
    if ($script:RestartManagerTried) { return @() }
    if ($null -eq $script:RestartManager) {
        # Tried once: a compiler or library that fails fails again.
        $script:RestartManagerTried = $true
        Add-Type -TypeDefinition @'
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace TolvanDeleteItems {
    public static class RestartManager {
        [StructLayout(LayoutKind.Sequential)]
        struct UniqueProcess {
            public int ProcessId;
            public int StartTimeLow;
            public int StartTimeHigh;
        }

        [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Unicode)]
        struct ProcessInfo {
            public int ProcessId;
            public int StartTimeLow;
            public int StartTimeHigh;
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 256)] public string AppName;
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 64)] public string ServiceShortName;
            public int ApplicationType;
            public int AppStatus;
            public int SessionId;
            public int Restartable;
        }

        [DllImport("rstrtmgr.dll", CharSet = CharSet.Unicode)]
        static extern int RmStartSession(out int session, int flags, StringBuilder key);
        [DllImport("rstrtmgr.dll")]
        static extern int RmEndSession(int session);
        [DllImport("rstrtmgr.dll", CharSet = CharSet.Unicode)]
        static extern int RmRegisterResources(int session, int fileCount, string[] files, int processCount,
            UniqueProcess[] processes, int serviceCount, string[] services);
        [DllImport("rstrtmgr.dll")]
        static extern int RmGetList(int session, out int needed, ref int count, [In, Out] ProcessInfo[] list,
            out int rebootReasons);

        public static string[] Holders(string path) {
            int session;
            if (RmStartSession(out session, 0, new StringBuilder(33)) != 0) return new string[0];
            try {
                if (RmRegisterResources(session, 1, new string[] { path }, 0, null, 0, null) != 0) return new string[0];
                ProcessInfo[] list = new ProcessInfo[0];
                int needed = 0, count = 0, reasons;
                int result = RmGetList(session, out needed, ref count, list, out reasons);
                // ERROR_MORE_DATA: the list grew between the two calls; asked again a few times.
                for (int tries = 0; result == 234 && tries < 3; tries++) {
                    list = new ProcessInfo[needed];
                    count = needed;
                    result = RmGetList(session, out needed, ref count, list, out reasons);
                }
                if (result != 0) return new string[0];
                string[] holders = new string[Math.Min(count, list.Length)];
                for (int i = 0; i < holders.Length; i++)
                    holders[i] = list[i].AppName + " (process " + list[i].ProcessId + ")";
                return holders;
            } finally {
                RmEndSession(session);
            }
        }
    }
}
'@
        $script:RestartManager = 'TolvanDeleteItems.RestartManager' -as [type]
        $script:RestartManagerTried = $false
    }
    return @($script:RestartManager::Holders($Path))
}
$script:RestartManager = $null
$script:RestartManagerTried = $false

# Names a file found held open, once: as a path of the listed one's form (the extended form and
# the Wine prefix's mapping taken off), and on Windows with the programs that hold it.
function Write-Held([string]$Path, [string]$HostPath, [string]$File) {
    if (-not $script:Named.Add($File)) { return }
    $parts = Split-WindowsPath $Path
    $shown = (@($parts.Root) + @($parts.Elements)) -join '\'
    if ($File.StartsWith($HostPath, [System.StringComparison]::Ordinal)) {
        $shown += $File.Substring($HostPath.Length).Replace('/', '\')
    } else {
        $shown = $File
    }
    $line = 'in use: ' + $shown
    if (Test-OnWindows) {
        $holders = @()
        # The Restart Manager is asked in the form it surely reads: the extended one only for a path
        # too long for the other.
        $asked = $shown
        if ($asked.Length -ge 260) { $asked = $File }
        try { $holders = @(Get-FileHolders $asked | Where-Object { -not [string]::IsNullOrEmpty($_) }) } catch { }
        if ($holders.Count -gt 0) { $line += ' | held by ' + ($holders -join ', ') }
    }
    Write-Problem $line
}
$script:Named = [System.Collections.Generic.HashSet[string]]::new([System.StringComparer]::Ordinal)

# One try at a listed path: answers whether it is gone. The files found held open on the way are in
# $script:HeldNow; the first of the run starts the time for waiting.
function Remove-Listed([string]$Path, [string]$HostPath) {
    $script:HeldNow = [System.Collections.Generic.List[string]]::new()
    try {
        Remove-Entry $HostPath
    } catch {
        if (Test-HeldOpen $_.Exception $HostPath) { $script:HeldNow.Add($HostPath) }
        elseif ($script:HeldNow.Count -eq 0) { Write-Problem ($Path + ': ' + $_.Exception.Message) }
    }
    foreach ($file in $script:HeldNow) { Write-Held $Path $HostPath $file }
    if ($script:HeldNow.Count -gt 0 -and $null -eq $script:HeldUntil) {
        $script:HeldUntil = [DateTime]::UtcNow.AddSeconds([Math]::Max(0, $HeldWaitSeconds))
    }
    return $null -eq (Get-EntryAttributes $HostPath)
}
$script:HeldNow = [System.Collections.Generic.List[string]]::new()
$script:HeldUntil = $null

try {
    $list = Read-PathList $Paths
} catch {
    [Console]::Error.WriteLine('delete-items: ' + $_.Exception.Message)
    exit 2
}

# One try at a listed path, reported: 'gone', 'held' (a file in it is in use) or 'failed' (said on
# standard error).
function Step-Listed([string]$Path, [string]$HostPath) {
    try {
        if (Remove-Listed $Path $HostPath) { return 'gone' }
        if ($script:HeldNow.Count -gt 0) { return 'held' }
        Write-Problem ('still present: ' + $Path)
    } catch {
        Write-Problem ($Path + ': ' + $_.Exception.Message)
    }
    return 'failed'
}

$failed = 0
# The listed paths that hold a file in use, as pairs of the path and its host path.
$waiting = [System.Collections.ArrayList]::new()
foreach ($path in $list) {
    # Each path on its own: one that cannot be examined does not keep the others.
    try {
        $hostPath = Get-DeletionTarget $path
    } catch {
        $failed++
        Write-Problem ($path + ': ' + $_.Exception.Message)
        continue
    }
    if ($null -eq $hostPath) { continue }
    switch -CaseSensitive (Step-Listed $path $hostPath) {
        'held' { [void]$waiting.Add(@($path, $hostPath)) }
        'failed' { $failed++ }
    }
}
# The paths that hold a file in use, tried again together until they go or the time is up.
if ($waiting.Count -gt 0 -and [DateTime]::UtcNow -lt $script:HeldUntil) {
    Write-Problem ('waiting up to ' + $HeldWaitSeconds + ' seconds for the files in use to be released')
}
$pause = 250
while ($waiting.Count -gt 0 -and [DateTime]::UtcNow -lt $script:HeldUntil) {
    $left = ($script:HeldUntil - [DateTime]::UtcNow).TotalMilliseconds
    [System.Threading.Thread]::Sleep([int][Math]::Max(1, [Math]::Min($pause, $left)))
    $pause = [Math]::Min($pause * 2, 8000)
    $still = [System.Collections.ArrayList]::new()
    foreach ($entry in $waiting) {
        switch -CaseSensitive (Step-Listed $entry[0] $entry[1]) {
            'held' { [void]$still.Add($entry) }
            'failed' { $failed++ }
        }
    }
    $waiting = $still
}
foreach ($entry in $waiting) {
    $failed++
    Write-Problem ('still present: ' + $entry[0])
}
if ($failed -gt 0) { exit 1 }
exit 0
