# Fails (exit 1, with the findings on standard output) when a script uses syntax that Windows
# PowerShell 5.1 lacks, or compares strings by the machine's language; with -Reference and -Cmdlets
# (PowerShell 7 only), also when it uses on its Windows path a .NET type or member, a cmdlet or a
# parameter that Windows PowerShell 5.1 on .NET Framework 4.8 lacks (check-ps51-surface.ps1, in
# this same process).
# Usage: pwsh -File check-ps51.ps1 [-Reference <folder of make-ps51-reference> -Cmdlets ps51-cmdlets.json] <script>...
[CmdletBinding(PositionalBinding = $false)]
param(
    [string]$Reference = '',
    [string]$Cmdlets = '',
    [Parameter(ValueFromRemainingArguments = $true)][string[]]$Files
)

$bad = New-Object System.Collections.ArrayList
$forbiddenTokens = @('AndAnd', 'OrOr', 'QuestionMark', 'QuestionQuestion', 'QuestionQuestionEquals',
    'QuestionDot', 'QuestionLBracket')
$forbiddenVariables = @('IsWindows', 'IsLinux', 'IsMacOS', 'IsCoreCLR')
foreach ($file in $Files) {
    $tokens = $null
    $errors = $null
    $ast = [System.Management.Automation.Language.Parser]::ParseFile($file, [ref]$tokens, [ref]$errors)
    foreach ($e in $errors) { [void]$bad.Add("${file}: parse error: $($e.Message)") }
    foreach ($t in $tokens) {
        if ($forbiddenTokens -contains $t.Kind.ToString()) {
            [void]$bad.Add("${file}:$($t.Extent.StartLineNumber): '$($t.Text)' ($($t.Kind))")
        }
    }
    $vars = $ast.FindAll({ param($n) $n -is [System.Management.Automation.Language.VariableExpressionAst] }, $true)
    foreach ($v in $vars) {
        if ($forbiddenVariables -contains $v.VariablePath.UserPath) {
            [void]$bad.Add("${file}:$($v.Extent.StartLineNumber): `$$($v.VariablePath.UserPath)")
        }
    }
    $commands = $ast.FindAll({ param($n) $n -is [System.Management.Automation.Language.CommandAst] }, $true)
    foreach ($c in $commands) {
        $name = $c.GetCommandName()
        if ($name -in @('ForEach-Object', 'foreach', '%')) {
            foreach ($el in $c.CommandElements) {
                if ($el -is [System.Management.Automation.Language.CommandParameterAst] -and
                    'Parallel'.StartsWith($el.ParameterName, 'OrdinalIgnoreCase')) {
                    [void]$bad.Add("${file}:$($c.Extent.StartLineNumber): ForEach-Object -Parallel")
                }
            }
        }
        foreach ($el in $c.CommandElements) {
            if ($el -is [System.Management.Automation.Language.CommandParameterAst] -and $el.ParameterName -eq 'Stable') {
                [void]$bad.Add("${file}:$($c.Extent.StartLineNumber): -Stable")
            }
        }
    }
    # Comparisons that follow the machine's language: in Turkish and Azerbaijani "I" and "i" are not
    # one letter in two cases, so a name would match on one Windows and not on another.
    $calls = $ast.FindAll({ param($n) $n -is [System.Management.Automation.Language.InvokeMemberExpressionAst] }, $true)
    foreach ($c in $calls) {
        $member = $c.Member.Extent.Text
        $arguments = @($c.Arguments)
        if ($arguments.Count -eq 0) { continue }
        $first = $arguments[0]
        $isChar = $first -is [System.Management.Automation.Language.ConvertExpressionAst] -and $first.Type.TypeName.Name -eq 'char'
        $named = @($arguments | Where-Object { $_.Extent.Text -match 'StringComparison|ignoreCase' }).Count -gt 0
        if ($member -in @('IndexOf', 'LastIndexOf', 'StartsWith', 'EndsWith') -and -not $isChar -and -not $named -and
                $first -isnot [System.Management.Automation.Language.ArrayLiteralAst] -and $first.Extent.Text -notmatch '^\[char\[\]\]') {
            [void]$bad.Add("${file}:$($c.Extent.StartLineNumber): $($c.Extent.Text) compares by the machine's language")
        }
        # String.Contains(char) is not in .NET Framework 4.8; Contains(string) is ordinal.
        if ($member -eq 'Contains' -and $isChar) {
            [void]$bad.Add("${file}:$($c.Extent.StartLineNumber): $($c.Extent.Text) is not in .NET Framework 4.8")
        }
        if ($c.Expression.Extent.Text -match '^\[(System\.Text\.RegularExpressions\.)?regex\]$' -and
                @($arguments | Where-Object { $_.Extent.Text -match 'IgnoreCase' -and $_.Extent.Text -notmatch 'CultureInvariant' }).Count -gt 0) {
            [void]$bad.Add("${file}:$($c.Extent.StartLineNumber): IgnoreCase without CultureInvariant")
        }
    }
    $operators = $ast.FindAll({ param($n) $n -is [System.Management.Automation.Language.BinaryExpressionAst] }, $true)
    foreach ($o in $operators) {
        if ($o.Operator.ToString() -notin @('Imatch', 'Inotmatch', 'Ireplace', 'Isplit')) { continue }
        $pattern = $o.Right
        if ($pattern -is [System.Management.Automation.Language.ArrayLiteralAst]) { $pattern = $pattern.Elements[0] }
        # A pattern without letters (escapes aside) matches alike in every language.
        if ($pattern -is [System.Management.Automation.Language.StringConstantExpressionAst] -and
                ($pattern.Value -creplace '\\.', '') -cnotmatch '[A-Za-z]') { continue }
        [void]$bad.Add("${file}:$($o.Extent.StartLineNumber): $($o.Extent.Text.Split([char]10)[0]) ignores case by the machine's language (-c$($o.Operator.ToString().Substring(1).ToLowerInvariant()))")
    }
    $blocks = $ast.FindAll({ param($n) $n -is [System.Management.Automation.Language.ScriptBlockAst] }, $true)
    foreach ($b in $blocks) {
        $clean = $b.PSObject.Properties['CleanBlock']
        if ($null -ne $clean -and $null -ne $clean.Value) {
            [void]$bad.Add("${file}:$($b.Extent.StartLineNumber): clean block")
        }
    }
}
if ($Reference -ne '') {
    if ($Cmdlets -eq '') { throw 'check-ps51: -Reference needs -Cmdlets' }
    # Loaded before the checker is parsed: its classes name the reader's types.
    Add-Type -AssemblyName System.Reflection.Metadata
    foreach ($finding in @(& (Join-Path $PSScriptRoot 'check-ps51-surface.ps1') -Reference $Reference -Cmdlets $Cmdlets @Files)) {
        [void]$bad.Add($finding)
    }
}
$bad | ForEach-Object { [Console]::Out.WriteLine($_) }
if ($bad.Count -gt 0) { exit 1 }
exit 0
