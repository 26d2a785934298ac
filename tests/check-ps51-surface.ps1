# What the scripts use of .NET and of PowerShell's cmdlets on their Windows path, against what
# Windows PowerShell 5.1 on .NET Framework 4.8 has: prints one line a finding on standard output
# and, for each script, a count of what was checked on standard error. Run by check-ps51.ps1
# -Reference, on PowerShell 7 only: it reads the reference assemblies with
# System.Reflection.Metadata, which .NET Framework lacks and PowerShell 7 has loaded.
#   -Reference: the folder that scripts/make-ps51-reference fills (net48: .NET Framework 4.8's
#     reference assemblies; ps51: PowerShell Standard 5's System.Management.Automation, the part of
#     5.1's that NuGet serves). Only their metadata is read; no code of theirs runs.
#   -Cmdlets: tests/ps51-cmdlets.json, the cmdlets of Windows PowerShell 5.1 with their parameters.
#
# What is checked, on the Windows path of each script only:
# - every type name (literal, cast, parameter type, attribute, catch, New-Object) resolves, as
#   PowerShell resolves it (as written, through an accelerator, with "System." before it), to a
#   public type of the 4.8 assemblies that a 5.1 session has loaded or of 5.1's
#   System.Management.Automation;
# - a static member of a type literal ([IO.Path]::Join, [Text.Encoding]::Latin1, ::new) exists in
#   4.8, a method with an overload for that many arguments (optional parameters and params arrays
#   counted);
# - where the type of arguments is evident from the script (literals, casts, typed parameters,
#   static members, what those return), the overload that PowerShell 7 binds on .NET 10 has its
#   like in 4.8, taking the same types where they are evident (numbers may differ in width; a
#   one-character string means the same as a character): 'a'.Contains([char]'b') binds
#   Contains(char), which 4.8 lacks; 'a'.Split('xy') binds Split(string) on .NET 10 and
#   Split(params char[]) on 4.8, which splits on each character;
# - a member of a receiver whose type is evident exists in 4.8 when it exists in .NET 10; a member
#   of a receiver whose type is not evident (a variable) is checked by name against the instance
#   members that the everyday types (String, Array, Path, File, Directory, Encoding, Regex,
#   Environment, StringBuilder, List, Dictionary, Process) have in .NET 10 and none of them has in
#   4.8 (read from this PowerShell's own .NET and from the reference assemblies), and by the binding
#   rule above for each of those types that has a method of that name;
# - every cmdlet exists in 5.1, every parameter name, alias or prefix given to it names one
#   parameter of it (or a common parameter; -ProgressAction is none in 5.1), and the parameters
#   given by name share a parameter set.
# Not checked: members of receivers whose type is not evident beyond the above (a member that 4.8
# lacks on any other type, an overload chosen by a variable's type), accelerators that 5.1 lacks
# but whose type it has, dynamic parameters of providers, and what a script builds at run time
# (Invoke-Expression, member names in variables).
#
# The Windows path: all code but what provably runs only elsewhere. The scripts tell the two apart
# with Test-OnWindows (the Wine layer, assets/layer/wine-prefix.ps1), so code is on the Wine path
# when it stands in the else or elseif part of "if (Test-OnWindows)", in the body of "if (-not
# (Test-OnWindows))" (alone or joined with -and), or after an "if (Test-OnWindows) { ... }" whose
# body always ends with return, exit or throw; a function of the script is on the Wine path when no
# call of it (nor its name in a string) stands on the Windows path.
#
# The work is done in classes: PowerShell calls a class's method many times faster than a function.
[CmdletBinding(PositionalBinding = $false)]
param(
    [Parameter(Mandatory = $true)][string]$Reference,
    [Parameter(Mandatory = $true)][string]$Cmdlets,
    [Parameter(ValueFromRemainingArguments = $true)][string[]]$Files
)

$ErrorActionPreference = 'Stop'
Set-StrictMode -Version 2

# A public type of the reference: its reader and handle, and its members once asked for.
class RefType {
    [object]$Reader
    [object]$Handle
    [string]$Name
    [object]$Members
}

# A member of a type, on either side. Its signature (parameter types, optional ones, params array,
# its own or its return type) is read the first time it is asked for (Ps51Surface::Named).
class Member {
    [string]$Name
    [string]$Kind
    [bool]$Static
    [object]$Source
    [bool]$Decoded = $false
    [bool]$Bindable = $true
    [string[]]$Parameters = @()
    [bool[]]$Optional = @()
    [bool]$ParamArray = $false
    [string]$Type = ''
    [type]$RuntimeType

    Member([string]$name, [string]$kind, [bool]$static, [object]$source) {
        $this.Name = $name
        $this.Kind = $kind
        $this.Static = $static
        $this.Source = $source
    }
}

# The type of an expression as evident from the script; OneCharacter for a one-character string
# literal, which means the same to a parameter of type string, char or char[].
class Evident {
    [type]$Type
    [string]$Key
    [bool]$OneCharacter
}

# The Windows path of one script.
class PathContext {
    [System.Collections.Generic.HashSet[object]]$WineRoots = [System.Collections.Generic.HashSet[object]]::new()
    [System.Collections.Generic.HashSet[string]]$WindowsFunctions = [System.Collections.Generic.HashSet[string]]::new([System.StringComparer]::OrdinalIgnoreCase)
    [System.Collections.Generic.HashSet[string]]$Defined = [System.Collections.Generic.HashSet[string]]::new([System.StringComparer]::OrdinalIgnoreCase)
    [System.Collections.Generic.Dictionary[object, string]]$Owners = [System.Collections.Generic.Dictionary[object, string]]::new()
    # The assemblies that the script loads itself (Add-Type -AssemblyName).
    [System.Collections.Generic.List[string]]$Assemblies = [System.Collections.Generic.List[string]]::new()
    # The classes and enums that the script defines itself.
    [System.Collections.Generic.HashSet[string]]$Types = [System.Collections.Generic.HashSet[string]]::new([System.StringComparer]::OrdinalIgnoreCase)
}

# The nodes of a script that the checks look at, gathered in one walk (quicker than FindAll, whose
# condition PowerShell runs for every node).
class NodeCollector : System.Management.Automation.Language.AstVisitor2 {
    [System.Collections.Generic.List[object]]$Ifs = [System.Collections.Generic.List[object]]::new()
    [System.Collections.Generic.List[object]]$Functions = [System.Collections.Generic.List[object]]::new()
    [System.Collections.Generic.List[object]]$TypeDefinitions = [System.Collections.Generic.List[object]]::new()
    [System.Collections.Generic.List[object]]$Strings = [System.Collections.Generic.List[object]]::new()
    # Type names, members and commands, in the order of the script.
    [System.Collections.Generic.List[object]]$Uses = [System.Collections.Generic.List[object]]::new()

    [System.Management.Automation.Language.AstVisitAction] VisitIfStatement([System.Management.Automation.Language.IfStatementAst]$ast) {
        $this.Ifs.Add($ast)
        return [System.Management.Automation.Language.AstVisitAction]::Continue
    }
    [System.Management.Automation.Language.AstVisitAction] VisitTypeDefinition([System.Management.Automation.Language.TypeDefinitionAst]$ast) {
        $this.TypeDefinitions.Add($ast)
        return [System.Management.Automation.Language.AstVisitAction]::Continue
    }
    [System.Management.Automation.Language.AstVisitAction] VisitFunctionDefinition([System.Management.Automation.Language.FunctionDefinitionAst]$ast) {
        $this.Functions.Add($ast)
        return [System.Management.Automation.Language.AstVisitAction]::Continue
    }
    [System.Management.Automation.Language.AstVisitAction] VisitStringConstantExpression([System.Management.Automation.Language.StringConstantExpressionAst]$ast) {
        $this.Strings.Add($ast)
        return [System.Management.Automation.Language.AstVisitAction]::Continue
    }
    [System.Management.Automation.Language.AstVisitAction] VisitCommand([System.Management.Automation.Language.CommandAst]$ast) {
        $this.Uses.Add($ast)
        return [System.Management.Automation.Language.AstVisitAction]::Continue
    }
    [System.Management.Automation.Language.AstVisitAction] VisitMemberExpression([System.Management.Automation.Language.MemberExpressionAst]$ast) {
        $this.Uses.Add($ast)
        return [System.Management.Automation.Language.AstVisitAction]::Continue
    }
    [System.Management.Automation.Language.AstVisitAction] VisitInvokeMemberExpression([System.Management.Automation.Language.InvokeMemberExpressionAst]$ast) {
        $this.Uses.Add($ast)
        return [System.Management.Automation.Language.AstVisitAction]::Continue
    }
    [System.Management.Automation.Language.AstVisitAction] VisitTypeExpression([System.Management.Automation.Language.TypeExpressionAst]$ast) {
        $this.Uses.Add($ast)
        return [System.Management.Automation.Language.AstVisitAction]::Continue
    }
    [System.Management.Automation.Language.AstVisitAction] VisitTypeConstraint([System.Management.Automation.Language.TypeConstraintAst]$ast) {
        $this.Uses.Add($ast)
        return [System.Management.Automation.Language.AstVisitAction]::Continue
    }
    [System.Management.Automation.Language.AstVisitAction] VisitAttribute([System.Management.Automation.Language.AttributeAst]$ast) {
        $this.Uses.Add($ast)
        return [System.Management.Automation.Language.AstVisitAction]::Continue
    }
}

class Ps51Surface {
    # The assemblies of .NET Framework 4.8 that a Windows PowerShell 5.1 session has loaded when a
    # script starts; a type of any other needs Add-Type -AssemblyName first.
    static [string[]]$SessionAssemblies = @('mscorlib', 'System', 'System.Core', 'System.Numerics', 'System.Xml',
        'System.Management', 'System.DirectoryServices', 'System.Configuration', 'System.Data', 'System.Transactions')
    static [string[]]$EverydayTypes = @('System.String', 'System.Array', 'System.IO.Path', 'System.IO.File',
        'System.IO.Directory', 'System.Text.Encoding', 'System.Text.RegularExpressions.Regex', 'System.Environment',
        'System.Text.StringBuilder', 'System.Collections.Generic.List`1', 'System.Collections.Generic.Dictionary`2',
        'System.Diagnostics.Process')
    static [System.Collections.Generic.HashSet[string]]$NumericTypes = [System.Collections.Generic.HashSet[string]]::new(
        [string[]]@('System.Byte', 'System.SByte', 'System.Int16', 'System.UInt16', 'System.Int32', 'System.UInt32',
            'System.Int64', 'System.UInt64', 'System.Single', 'System.Double', 'System.Decimal'))
    static [string[]]$AnyKind = @('Method', 'Property', 'Field', 'Event')
    static [string[]]$ValueKinds = @('Property', 'Field')

    # The PE readers, kept open: a metadata reader reads from its PE reader's memory.
    static [System.Collections.Generic.List[object]]$Open = [System.Collections.Generic.List[object]]::new()
    # Public types of the reference by full name (nested ones as Outer+Inner), letter case ignored
    # as PowerShell ignores it.
    static [System.Collections.Generic.Dictionary[string, object]]$RefTypes = [System.Collections.Generic.Dictionary[string, object]]::new([System.StringComparer]::OrdinalIgnoreCase)
    static [object]$OtherTypes = $null
    # The public types of other assemblies of 4.8, by assembly name, read when a script loads one.
    static [hashtable]$AssemblyTypes = @{}
    static [string]$Net48 = ''

    static [System.Collections.Generic.Dictionary[type, string]]$TypeKeys = [System.Collections.Generic.Dictionary[type, string]]::new()
    static [hashtable]$RuntimeTables = @{}
    static [hashtable]$RuntimeTypes = @{}
    static [System.Collections.Generic.Dictionary[object, object]]$EvidentTypes = [System.Collections.Generic.Dictionary[object, object]]::new()
    static [object]$Accelerators = [psobject].Assembly.GetType('System.Management.Automation.TypeAccelerators')::Get

    static [object]$Cmdlets = $null
    static [object]$Aliases = $null
    static [object]$Common = $null

    static [object[]]$Everyday = @()
    static [System.Collections.Generic.Dictionary[string, string]]$CoreOnly = [System.Collections.Generic.Dictionary[string, string]]::new([System.StringComparer]::OrdinalIgnoreCase)

    static [System.Collections.Generic.List[string]]$Findings = [System.Collections.Generic.List[string]]::new()
    static [int]$TypesChecked = 0
    static [int]$MembersChecked = 0
    static [int]$CommandsChecked = 0
    static [int]$Exempt = 0

    #region The reference assemblies, read as metadata

    static [object] OpenMetadata([string]$path) {
        $pe = [System.Reflection.PortableExecutable.PEReader]::new([System.IO.File]::OpenRead($path))
        [Ps51Surface]::Open.Add($pe)
        if (-not $pe.HasMetadata) { return $null }
        return [System.Reflection.Metadata.PEReaderExtensions]::GetMetadataReader($pe)
    }

    static [string] DefinitionName([object]$reader, [object]$handle) {
        $td = $reader.GetTypeDefinition($handle)
        $declaring = $td.GetDeclaringType()
        if (-not $declaring.IsNil) { return [Ps51Surface]::DefinitionName($reader, $declaring) + '+' + $reader.GetString($td.Name) }
        $ns = $reader.GetString($td.Namespace)
        if ($ns -eq '') { return $reader.GetString($td.Name) }
        return $ns + '.' + $reader.GetString($td.Name)
    }

    static [bool] IsPublic([object]$reader, [object]$handle) {
        $td = $reader.GetTypeDefinition($handle)
        $visibility = [int]$td.Attributes -band 7
        if ($visibility -eq 1) { return $true }
        if ($visibility -ne 2) { return $false }
        return [Ps51Surface]::IsPublic($reader, $td.GetDeclaringType())
    }

    static [void] AddAssembly([string]$path, [object]$types) {
        $reader = [Ps51Surface]::OpenMetadata($path)
        if ($null -eq $reader) { return }
        foreach ($h in $reader.TypeDefinitions) {
            $td = $reader.GetTypeDefinition($h)
            $visibility = [int]$td.Attributes -band 7
            $name = $null
            if ($visibility -eq 1) {
                $ns = $reader.GetString($td.Namespace)
                $name = if ($ns -eq '') { $reader.GetString($td.Name) } else { $ns + '.' + $reader.GetString($td.Name) }
            } elseif ($visibility -eq 2 -and [Ps51Surface]::IsPublic($reader, $h)) {
                $name = [Ps51Surface]::DefinitionName($reader, $h)
            } else {
                continue
            }
            if (-not $types.ContainsKey($name)) {
                $record = [RefType]::new()
                $record.Reader = $reader
                $record.Handle = $h
                $record.Name = $name
                $types[$name] = $record
            }
        }
    }

    static [void] Load([string]$reference) {
        [Ps51Surface]::Net48 = [System.IO.Path]::Combine($reference, 'net48')
        foreach ($a in [Ps51Surface]::SessionAssemblies) {
            [Ps51Surface]::AddAssembly([System.IO.Path]::Combine([Ps51Surface]::Net48, $a + '.dll'), [Ps51Surface]::RefTypes)
        }
        [Ps51Surface]::AddAssembly([System.IO.Path]::Combine($reference, 'ps51', 'System.Management.Automation.dll'), [Ps51Surface]::RefTypes)
    }

    # The public types of another assembly of 4.8 (System.Web), by name; none when 4.8 has no such
    # assembly.
    static [object] TypesOf([string]$assembly) {
        if (-not [Ps51Surface]::AssemblyTypes.ContainsKey($assembly)) {
            $types = [System.Collections.Generic.Dictionary[string, object]]::new([System.StringComparer]::OrdinalIgnoreCase)
            $path = [System.IO.Path]::Combine([Ps51Surface]::Net48, $assembly + '.dll')
            if ($assembly -notmatch '[\\/]' -and [System.IO.File]::Exists($path)) { [Ps51Surface]::AddAssembly($path, $types) }
            [Ps51Surface]::AssemblyTypes[$assembly] = $types
        }
        return [Ps51Surface]::AssemblyTypes[$assembly]
    }

    # Another assembly of 4.8 that holds a type the session lacks, for the finding's text.
    static [object] OtherAssembly([string]$name) {
        if ($null -eq [Ps51Surface]::OtherTypes) {
            $types = [System.Collections.Generic.Dictionary[string, string]]::new([System.StringComparer]::OrdinalIgnoreCase)
            foreach ($f in [System.IO.Directory]::GetFiles([Ps51Surface]::Net48, '*.dll')) {
                if ([Ps51Surface]::SessionAssemblies -contains [System.IO.Path]::GetFileNameWithoutExtension($f)) { continue }
                $reader = [Ps51Surface]::OpenMetadata($f)
                if ($null -eq $reader) { continue }
                foreach ($h in $reader.TypeDefinitions) {
                    $td = $reader.GetTypeDefinition($h)
                    if (([int]$td.Attributes -band 7) -ne 1) { continue }
                    $types[$reader.GetString($td.Namespace) + '.' + $reader.GetString($td.Name)] = [System.IO.Path]::GetFileName($f)
                }
            }
            [Ps51Surface]::OtherTypes = $types
        }
        $found = $null
        if ([Ps51Surface]::OtherTypes.TryGetValue($name, [ref]$found)) { return $found }
        return $null
    }

    # Signatures (ECMA-335 II.23.2), decoded from their bytes into type names written as TypeKey
    # writes those of .NET's own types.
    static [hashtable]$PrimitiveCodes = @{
        0x01 = 'System.Void'; 0x02 = 'System.Boolean'; 0x03 = 'System.Char'; 0x04 = 'System.SByte'; 0x05 = 'System.Byte'
        0x06 = 'System.Int16'; 0x07 = 'System.UInt16'; 0x08 = 'System.Int32'; 0x09 = 'System.UInt32'; 0x0A = 'System.Int64'
        0x0B = 'System.UInt64'; 0x0C = 'System.Single'; 0x0D = 'System.Double'; 0x0E = 'System.String'
        0x16 = 'System.TypedReference'; 0x18 = 'System.IntPtr'; 0x19 = 'System.UIntPtr'; 0x1C = 'System.Object'
    }
    static [byte[]]$Blob = @()
    static [int]$At = 0

    static [int] ReadCompressed() {
        $bytes = [Ps51Surface]::Blob
        $i = [Ps51Surface]::At
        $b = [int]$bytes[$i]
        if (($b -band 0x80) -eq 0) { [Ps51Surface]::At = $i + 1; return $b }
        if (($b -band 0xC0) -eq 0x80) {
            [Ps51Surface]::At = $i + 2
            return (($b -band 0x3F) -shl 8) -bor [int]$bytes[$i + 1]
        }
        [Ps51Surface]::At = $i + 4
        return (($b -band 0x1F) -shl 24) -bor ([int]$bytes[$i + 1] -shl 16) -bor ([int]$bytes[$i + 2] -shl 8) -bor [int]$bytes[$i + 3]
    }

    static [string] ReferenceName([object]$reader, [object]$handle) {
        $tr = $reader.GetTypeReference($handle)
        $scope = $tr.ResolutionScope
        if (-not $scope.IsNil -and $scope.Kind -eq [System.Reflection.Metadata.HandleKind]::TypeReference) {
            return [Ps51Surface]::ReferenceName($reader, [System.Reflection.Metadata.TypeReferenceHandle]$scope) + '+' + $reader.GetString($tr.Name)
        }
        $ns = $reader.GetString($tr.Namespace)
        if ($ns -eq '') { return $reader.GetString($tr.Name) }
        return $ns + '.' + $reader.GetString($tr.Name)
    }

    # The name of a TypeDefOrRefOrSpec: a definition, a reference, or a TypeSpec (decoded in turn).
    static [string] HandleTypeName([object]$reader, [System.Reflection.Metadata.EntityHandle]$handle) {
        if ($handle.Kind -eq [System.Reflection.Metadata.HandleKind]::TypeDefinition) {
            return [Ps51Surface]::DefinitionName($reader, [System.Reflection.Metadata.TypeDefinitionHandle]$handle)
        }
        if ($handle.Kind -eq [System.Reflection.Metadata.HandleKind]::TypeReference) {
            return [Ps51Surface]::ReferenceName($reader, [System.Reflection.Metadata.TypeReferenceHandle]$handle)
        }
        $constructed = $reader.GetTypeSpecification([System.Reflection.Metadata.TypeSpecificationHandle]$handle)
        $savedBlob = [Ps51Surface]::Blob
        $savedAt = [Ps51Surface]::At
        [Ps51Surface]::Blob = $reader.GetBlobBytes($constructed.Signature)
        [Ps51Surface]::At = 0
        $name = [Ps51Surface]::ReadType($reader)
        [Ps51Surface]::Blob = $savedBlob
        [Ps51Surface]::At = $savedAt
        return $name
    }

    static [string] ReadCodedType([object]$reader) {
        $coded = [Ps51Surface]::ReadCompressed()
        $row = $coded -shr 2
        $tag = $coded -band 3
        if ($tag -eq 0) { return [Ps51Surface]::HandleTypeName($reader, [System.Reflection.Metadata.Ecma335.MetadataTokens]::TypeDefinitionHandle($row)) }
        if ($tag -eq 1) { return [Ps51Surface]::HandleTypeName($reader, [System.Reflection.Metadata.Ecma335.MetadataTokens]::TypeReferenceHandle($row)) }
        return [Ps51Surface]::HandleTypeName($reader, [System.Reflection.Metadata.Ecma335.MetadataTokens]::TypeSpecificationHandle($row))
    }

    static [string] ReadType([object]$reader) {
        $code = [int][Ps51Surface]::Blob[[Ps51Surface]::At]
        [Ps51Surface]::At++
        $primitive = [Ps51Surface]::PrimitiveCodes[$code]
        if ($null -ne $primitive) { return $primitive }
        if ($code -eq 0x11 -or $code -eq 0x12) { return [Ps51Surface]::ReadCodedType($reader) }
        if ($code -eq 0x1D) { return [Ps51Surface]::ReadType($reader) + '[]' }
        if ($code -eq 0x10) { return [Ps51Surface]::ReadType($reader) + '&' }
        if ($code -eq 0x0F) { return [Ps51Surface]::ReadType($reader) + '*' }
        if ($code -eq 0x13) { return '!' + [Ps51Surface]::ReadCompressed() }
        if ($code -eq 0x1E) { return '!!' + [Ps51Surface]::ReadCompressed() }
        if ($code -eq 0x15) {
            [Ps51Surface]::At++ # CLASS or VALUETYPE
            $definition = [Ps51Surface]::ReadCodedType($reader)
            $count = [Ps51Surface]::ReadCompressed()
            $arguments = [string[]]::new($count)
            for ($i = 0; $i -lt $count; $i++) { $arguments[$i] = [Ps51Surface]::ReadType($reader) }
            return $definition + '[' + ($arguments -join ',') + ']'
        }
        if ($code -eq 0x14) {
            $element = [Ps51Surface]::ReadType($reader)
            $rank = [Ps51Surface]::ReadCompressed()
            $sizes = [Ps51Surface]::ReadCompressed()
            for ($i = 0; $i -lt $sizes; $i++) { [void][Ps51Surface]::ReadCompressed() }
            $bounds = [Ps51Surface]::ReadCompressed()
            for ($i = 0; $i -lt $bounds; $i++) { [void][Ps51Surface]::ReadCompressed() }
            return $element + '[' + (',' * ($rank - 1)) + ']'
        }
        if ($code -eq 0x1F -or $code -eq 0x20) { [void][Ps51Surface]::ReadCompressed(); return [Ps51Surface]::ReadType($reader) }
        if ($code -eq 0x45) { return [Ps51Surface]::ReadType($reader) }
        if ($code -eq 0x1B) { [void][Ps51Surface]::ReadMethod($reader); return 'fnptr' }
        throw "signature element 0x$($code.ToString('x2')) is not understood"
    }

    # A method's return type and parameter types, from Blob at At.
    static [string[]] ReadMethod([object]$reader) {
        $header = [int][Ps51Surface]::Blob[[Ps51Surface]::At]
        [Ps51Surface]::At++
        if (($header -band 0x10) -ne 0) { [void][Ps51Surface]::ReadCompressed() }
        $count = [Ps51Surface]::ReadCompressed()
        $types = [System.Collections.Generic.List[string]]::new()
        $types.Add([Ps51Surface]::ReadType($reader))
        while ($types.Count -le $count) {
            if ([Ps51Surface]::Blob[[Ps51Surface]::At] -eq 0x41) { [Ps51Surface]::At++; continue } # sentinel of varargs
            $types.Add([Ps51Surface]::ReadType($reader))
        }
        return $types.ToArray()
    }

    # The type of a field or property signature.
    static [string] ReadValueType([object]$reader, [object]$blobHandle) {
        [Ps51Surface]::Blob = $reader.GetBlobBytes($blobHandle)
        $header = [int][Ps51Surface]::Blob[0]
        [Ps51Surface]::At = 1
        if (($header -band 0x0F) -eq 0x08) { [void][Ps51Surface]::ReadCompressed() } # a property's indexer count
        return [Ps51Surface]::ReadType($reader)
    }

    static [bool] IsParamArray([object]$reader, [object]$parameter) {
        foreach ($ch in $parameter.GetCustomAttributes()) {
            $ctor = $reader.GetCustomAttribute($ch).Constructor
            if ($ctor.Kind -eq [System.Reflection.Metadata.HandleKind]::MemberReference) {
                $parent = $reader.GetMemberReference([System.Reflection.Metadata.MemberReferenceHandle]$ctor).Parent
                if ($parent.Kind -eq [System.Reflection.Metadata.HandleKind]::TypeReference -and
                    [Ps51Surface]::ReferenceName($reader, [System.Reflection.Metadata.TypeReferenceHandle]$parent) -eq 'System.ParamArrayAttribute') { return $true }
            } elseif ($ctor.Kind -eq [System.Reflection.Metadata.HandleKind]::MethodDefinition) {
                $declaring = $reader.GetMethodDefinition([System.Reflection.Metadata.MethodDefinitionHandle]$ctor).GetDeclaringType()
                if ([Ps51Surface]::DefinitionName($reader, $declaring) -eq 'System.ParamArrayAttribute') { return $true }
            }
        }
        return $false
    }

    static [void] CompleteReference([Member]$member) {
        $reader = $member.Source[0]
        $handle = $member.Source[1]
        if ($member.Kind -eq 'Property') {
            $member.Type = [Ps51Surface]::ReadValueType($reader, $reader.GetPropertyDefinition($handle).Signature)
            return
        }
        if ($member.Kind -eq 'Field') {
            $member.Type = [Ps51Surface]::ReadValueType($reader, $reader.GetFieldDefinition($handle).Signature)
            return
        }
        if ($member.Kind -eq 'Event') { return }
        $md = $reader.GetMethodDefinition($handle)
        [Ps51Surface]::Blob = $reader.GetBlobBytes($md.Signature)
        [Ps51Surface]::At = 0
        $types = [Ps51Surface]::ReadMethod($reader)
        $count = $types.Count - 1
        $parameters = [string[]]::new($count)
        for ($i = 0; $i -lt $count; $i++) { $parameters[$i] = $types[$i + 1] }
        $optional = [bool[]]::new($count)
        foreach ($ph in $md.GetParameters()) {
            $p = $reader.GetParameter($ph)
            $i = $p.SequenceNumber - 1
            if ($i -lt 0 -or $i -ge $count) { continue }
            $optional[$i] = ([int]$p.Attributes -band 0x1010) -ne 0
            if ($i -eq $count - 1 -and $parameters[$i].EndsWith('[]', [System.StringComparison]::Ordinal) -and [Ps51Surface]::IsParamArray($reader, $p)) { $member.ParamArray = $true }
        }
        $member.Parameters = $parameters
        $member.Optional = $optional
        $member.Type = $types[0]
    }

    #endregion

    #region Member tables

    # Members by name, letter case ignored as PowerShell ignores it.
    static [object] NewTable() {
        return [System.Collections.Generic.Dictionary[string, System.Collections.Generic.List[object]]]::new([System.StringComparer]::OrdinalIgnoreCase)
    }

    static [void] AddMember([object]$table, [Member]$member) {
        $list = $null
        if (-not $table.TryGetValue($member.Name, [ref]$list)) {
            $list = [System.Collections.Generic.List[object]]::new()
            $table[$member.Name] = $list
        }
        $list.Add($member)
    }

    # The members of a name that PowerShell can call, with their signatures.
    static [object[]] Named([object]$table, [string]$name) {
        $list = $null
        if (-not $table.TryGetValue($name, [ref]$list)) { return @() }
        $found = [System.Collections.Generic.List[object]]::new()
        foreach ($m in $list) {
            if (-not $m.Decoded) {
                if ($m.Source -is [System.Reflection.MemberInfo]) { [Ps51Surface]::CompleteRuntime($m) } else { [Ps51Surface]::CompleteReference($m) }
                $m.Decoded = $true
            }
            if ($m.Bindable) { $found.Add($m) }
        }
        return $found.ToArray()
    }

    # Whether a table has a member of this name that is (or is not) static, of one of these kinds.
    static [bool] Has([object]$table, [string]$name, [bool]$static, [string[]]$kinds) {
        $list = $null
        if (-not $table.TryGetValue($name, [ref]$list)) { return $false }
        foreach ($m in $list) { if ($m.Static -eq $static -and $kinds -contains $m.Kind) { return $true } }
        return $false
    }

    # The public members of a reference type and of its base types (constructors its own only).
    static [object] ReferenceMembers([RefType]$record) {
        if ($null -ne $record.Members) { return $record.Members }
        $members = [Ps51Surface]::NewTable()
        $current = $record
        $own = $true
        while ($null -ne $current) {
            $reader = $current.Reader
            $td = $reader.GetTypeDefinition($current.Handle)
            foreach ($mh in $td.GetMethods()) {
                $md = $reader.GetMethodDefinition($mh)
                $attributes = [int]$md.Attributes
                if (($attributes -band 7) -ne 6) { continue }
                $name = $reader.GetString($md.Name)
                if ($name -eq '.cctor' -or ($name -eq '.ctor' -and -not $own)) { continue }
                $kind = if ($name -eq '.ctor') { 'Constructor' } else { 'Method' }
                [Ps51Surface]::AddMember($members, [Member]::new($name, $kind, ($attributes -band 0x10) -ne 0, @($reader, $mh)))
            }
            foreach ($ph in $td.GetProperties()) {
                $pd = $reader.GetPropertyDefinition($ph)
                $accessors = $pd.GetAccessors()
                $public = $false
                $static = $false
                foreach ($a in @($accessors.Getter, $accessors.Setter)) {
                    if ($a.IsNil) { continue }
                    $attributes = [int]$reader.GetMethodDefinition($a).Attributes
                    if (($attributes -band 7) -eq 6) { $public = $true; $static = ($attributes -band 0x10) -ne 0 }
                }
                if ($public) { [Ps51Surface]::AddMember($members, [Member]::new($reader.GetString($pd.Name), 'Property', $static, @($reader, $ph))) }
            }
            foreach ($fh in $td.GetFields()) {
                $fd = $reader.GetFieldDefinition($fh)
                $attributes = [int]$fd.Attributes
                if (($attributes -band 7) -eq 6) {
                    [Ps51Surface]::AddMember($members, [Member]::new($reader.GetString($fd.Name), 'Field', ($attributes -band 0x10) -ne 0, @($reader, $fh)))
                }
            }
            foreach ($eh in $td.GetEvents()) {
                [Ps51Surface]::AddMember($members, [Member]::new($reader.GetString($reader.GetEventDefinition($eh).Name), 'Event', $false, @($reader, $eh)))
            }
            $own = $false
            $base = $td.BaseType
            $current = $null
            if (-not $base.IsNil) {
                $baseName = [Ps51Surface]::HandleTypeName($reader, $base) -replace '\[.*$', ''
                $next = $null
                if ([Ps51Surface]::RefTypes.TryGetValue($baseName, [ref]$next)) { $current = $next }
            }
        }
        $record.Members = $members
        return $members
    }

    # A type's name as the signature decoder writes it: generic parameters as !n (of the type) or
    # !!n (of the method), instantiations as Name`n[argument,...].
    static [string] TypeKey([type]$type) {
        $key = $null
        if ([Ps51Surface]::TypeKeys.TryGetValue($type, [ref]$key)) { return $key }
        if ($type.IsByRef) { $key = [Ps51Surface]::TypeKey($type.GetElementType()) + '&' }
        elseif ($type.IsPointer) { $key = [Ps51Surface]::TypeKey($type.GetElementType()) + '*' }
        elseif ($type.IsArray) {
            $key = [Ps51Surface]::TypeKey($type.GetElementType()) + '[' + (',' * ($type.GetArrayRank() - 1)) + ']'
        } elseif ($type.IsGenericParameter) {
            $key = $(if ($null -ne $type.DeclaringMethod) { '!!' } else { '!' }) + $type.GenericParameterPosition
        } elseif ($type.IsGenericType -and -not $type.IsGenericTypeDefinition) {
            $arguments = @(foreach ($g in $type.GetGenericArguments()) { [Ps51Surface]::TypeKey($g) })
            $key = $type.GetGenericTypeDefinition().FullName + '[' + ($arguments -join ',') + ']'
        } else {
            $key = $type.FullName
        }
        [Ps51Surface]::TypeKeys[$type] = $key
        return $key
    }

    # Whether PowerShell can pass an argument to a parameter of this type: not to a span or another
    # stack-only type, nor to a pointer.
    static [bool] IsBindable([type]$type) {
        if ($type.IsByRef) { $type = $type.GetElementType() }
        return -not ($type.IsPointer -or $type.IsByRefLike)
    }

    static [void] CompleteRuntime([Member]$member) {
        $info = $member.Source
        if ($info -is [System.Reflection.MethodBase]) {
            $ps = $info.GetParameters()
            $count = $ps.Count
            $types = [string[]]::new($count)
            $optional = [bool[]]::new($count)
            for ($i = 0; $i -lt $count; $i++) {
                if (-not [Ps51Surface]::IsBindable($ps[$i].ParameterType)) { $member.Bindable = $false; return }
                $types[$i] = [Ps51Surface]::TypeKey($ps[$i].ParameterType)
                $optional[$i] = $ps[$i].IsOptional -or $ps[$i].HasDefaultValue
            }
            $member.Parameters = $types
            $member.Optional = $optional
            $member.ParamArray = $count -gt 0 -and $ps[$count - 1].IsDefined([System.ParamArrayAttribute], $false)
            $member.RuntimeType = if ($info -is [System.Reflection.ConstructorInfo]) { $info.DeclaringType } else { $info.ReturnType }
        } elseif ($info -is [System.Reflection.PropertyInfo]) {
            $member.RuntimeType = $info.PropertyType
        } elseif ($info -is [System.Reflection.FieldInfo]) {
            $member.RuntimeType = $info.FieldType
        }
        if ($null -ne $member.RuntimeType) { $member.Type = [Ps51Surface]::TypeKey($member.RuntimeType) }
    }

    # The public members of a type of .NET 10, as this PowerShell has it.
    static [object] RuntimeMembers([type]$type) {
        $key = [Ps51Surface]::TypeKey($type)
        if ([Ps51Surface]::RuntimeTables.ContainsKey($key)) { return [Ps51Surface]::RuntimeTables[$key] }
        $members = [Ps51Surface]::NewTable()
        foreach ($m in $type.GetMembers([System.Reflection.BindingFlags]'Public, Instance, Static, FlattenHierarchy')) {
            if ($m -is [System.Reflection.MethodInfo]) {
                [Ps51Surface]::AddMember($members, [Member]::new($m.Name, 'Method', $m.IsStatic, $m))
            } elseif ($m -is [System.Reflection.ConstructorInfo]) {
                if (-not $m.IsStatic) { [Ps51Surface]::AddMember($members, [Member]::new('.ctor', 'Constructor', $false, $m)) }
            } elseif ($m -is [System.Reflection.PropertyInfo]) {
                $accessor = $m.GetMethod
                if ($null -eq $accessor) { $accessor = $m.SetMethod }
                [Ps51Surface]::AddMember($members, [Member]::new($m.Name, 'Property', $null -ne $accessor -and $accessor.IsStatic, $m))
            } elseif ($m -is [System.Reflection.FieldInfo]) {
                [Ps51Surface]::AddMember($members, [Member]::new($m.Name, 'Field', $m.IsStatic, $m))
            } elseif ($m -is [System.Reflection.EventInfo]) {
                [Ps51Surface]::AddMember($members, [Member]::new($m.Name, 'Event', $false, $m))
            }
        }
        [Ps51Surface]::RuntimeTables[$key] = $members
        return $members
    }

    # The everyday types on both sides, and the names of the instance members that they have in
    # .NET 10 and none of them has in 4.8 (where the receiver may be another of them).
    static [void] LoadEveryday() {
        $list = [System.Collections.Generic.List[object]]::new()
        foreach ($name in [Ps51Surface]::EverydayTypes) {
            $runtime = $name -as [type]
            $record = $null
            if ($null -eq $runtime -or -not [Ps51Surface]::RefTypes.TryGetValue($name, [ref]$record)) {
                throw "check-ps51-surface: $name is missing from .NET 10 or from the reference"
            }
            $list.Add(@{ Name = $name; Runtime = [Ps51Surface]::RuntimeMembers($runtime); Reference = [Ps51Surface]::ReferenceMembers($record) })
        }
        [Ps51Surface]::Everyday = $list.ToArray()
        $old = [System.Collections.Generic.HashSet[string]]::new([System.StringComparer]::OrdinalIgnoreCase)
        foreach ($t in [Ps51Surface]::Everyday) { foreach ($n in $t['Reference'].get_Keys()) { [void]$old.Add($n) } }
        foreach ($t in [Ps51Surface]::Everyday) {
            foreach ($n in $t['Runtime'].get_Keys()) {
                if ($old.Contains($n) -or [Ps51Surface]::CoreOnly.ContainsKey($n)) { continue }
                if ([Ps51Surface]::Has($t['Runtime'], $n, $false, [Ps51Surface]::AnyKind)) { [Ps51Surface]::CoreOnly[$n] = $t['Name'] }
            }
        }
    }

    #endregion

    #region Type names

    # The reference type that a name as written in a script stands for in 5.1, or $null.
    static [object] ResolveName([string]$name, [int]$arity, [bool]$attribute, [PathContext]$context) {
        $written = $name
        if ($arity -gt 0) { $written = $name + '`' + $arity }
        $candidates = [System.Collections.Generic.List[string]]::new()
        $candidates.Add($written)
        if ($arity -eq 0 -and [Ps51Surface]::Accelerators.ContainsKey($name)) {
            $candidates.Add(([Ps51Surface]::TypeKey([Ps51Surface]::Accelerators[$name]) -replace '\[.*$', ''))
        }
        $candidates.Add('System.' + $written)
        if ($attribute) { foreach ($c in $candidates.ToArray()) { $candidates.Add($c + 'Attribute') } }
        if ($arity -eq 0 -and $context.Types.Contains($name)) { return $name } # the script's own class or enum
        $tables = [System.Collections.Generic.List[object]]::new()
        $tables.Add([Ps51Surface]::RefTypes)
        foreach ($a in $context.Assemblies) { $tables.Add([Ps51Surface]::TypesOf($a)) }
        foreach ($table in $tables) {
            foreach ($c in $candidates) {
                $record = $null
                if ($table.TryGetValue($c, [ref]$record)) { return $record }
            }
        }
        return $null
    }

    # Every plain name inside a type name ([List[string]] names List`1 and string), with its arity.
    static [void] CollectNames([object]$typeName, [System.Collections.Generic.List[object]]$names) {
        if ($typeName -is [System.Management.Automation.Language.ArrayTypeName]) {
            [Ps51Surface]::CollectNames($typeName.ElementType, $names)
        } elseif ($typeName -is [System.Management.Automation.Language.GenericTypeName]) {
            $names.Add(@($typeName.TypeName.Name, $typeName.GenericArguments.Count))
            foreach ($g in $typeName.GenericArguments) { [Ps51Surface]::CollectNames($g, $names) }
        } else {
            $names.Add(@($typeName.Name, 0))
        }
    }

    # The reference type that a type literal's members come from (an array's: System.Array).
    static [object] ResolveLiteral([object]$typeName, [PathContext]$context) {
        if ($typeName -is [System.Management.Automation.Language.ArrayTypeName]) { return [Ps51Surface]::RefTypes['System.Array'] }
        if ($typeName -is [System.Management.Automation.Language.GenericTypeName]) {
            return [Ps51Surface]::ResolveName($typeName.TypeName.Name, $typeName.GenericArguments.Count, $false, $context)
        }
        return [Ps51Surface]::ResolveName($typeName.Name, 0, $false, $context)
    }

    # The type of .NET 10 that PowerShell 7 resolves a type name to, or $null.
    static [type] RuntimeType([object]$typeName) {
        $key = $typeName.FullName
        if ([Ps51Surface]::RuntimeTypes.ContainsKey($key)) { return [Ps51Surface]::RuntimeTypes[$key] }
        $type = $null
        try { $type = $typeName.GetReflectionType() } catch { $type = $null }
        [Ps51Surface]::RuntimeTypes[$key] = $type
        return $type
    }

    #endregion

    #region Binding

    # Whether a method with these parameters takes this many arguments.
    static [bool] TakesCount([Member]$member, [int]$count) {
        $n = $member.Parameters.Count
        if ($count -eq $n) { return $true }
        if ($count -gt $n) { return $member.ParamArray }
        for ($i = $count; $i -lt $n; $i++) {
            if ($member.ParamArray -and $i -eq $n - 1) { continue }
            if (-not $member.Optional[$i]) { return $false }
        }
        return $true
    }

    # The types that argument $index can be given as: a params array takes its elements one by
    # one, or (as the only argument in its place) the array itself.
    static [string[]] ParameterTypes([Member]$member, [int]$index, [int]$count) {
        $n = $member.Parameters.Count
        if ($member.ParamArray -and $index -ge $n - 1) {
            $array = $member.Parameters[$n - 1]
            $element = $array.Substring(0, $array.Length - 2)
            if ($count -eq $n) { return @($array, $element) }
            return @($element)
        }
        return @($member.Parameters[$index])
    }

    static [bool] SameMeaning([string]$parameter, [Evident]$argument) {
        $key = $argument.Key
        if ($parameter -eq $key -or $parameter.StartsWith('!', [System.StringComparison]::Ordinal)) { return $true }
        if ([Ps51Surface]::NumericTypes.Contains($parameter) -and [Ps51Surface]::NumericTypes.Contains($key)) { return $true }
        return $argument.OneCharacter -and $parameter -in @('System.String', 'System.Char', 'System.Char[]')
    }

    static [string] Signature([Member]$member) {
        $ps = [string[]]$member.Parameters.Clone()
        if ($member.ParamArray -and $ps.Count -gt 0) { $ps[$ps.Count - 1] = 'params ' + $ps[$ps.Count - 1] }
        return $member.Name + '(' + ($ps -join ', ') + ')'
    }

    static [string] Signatures([System.Collections.Generic.List[object]]$members) {
        return (@(foreach ($m in $members) { [Ps51Surface]::Signature($m) })) -join '; '
    }

    # Checks a call of $name with $arguments (each an Evident or $null) on a type: $null when 4.8
    # has what .NET 10 binds, else @(kind, text), the kind being Missing (no such member), Arity (no
    # overload for that many arguments) or Binding (what .NET 10 binds, an overload that takes the
    # evident arguments as they are, has no like in 4.8).
    static [object] TestCall([object]$runtimeMembers, [object]$referenceMembers, [string]$typeName, [string]$name,
        [bool]$static, [object[]]$arguments) {
        $count = $arguments.Count
        $constructor = $name -eq '.ctor'
        $kind = if ($constructor) { 'Constructor' } else { 'Method' }
        $what = if ($constructor) { 'constructor' } else { $name }
        $reference = [System.Collections.Generic.List[object]]::new()
        foreach ($m in [Ps51Surface]::Named($referenceMembers, $name)) {
            if ($m.Kind -eq $kind -and ($constructor -or $m.Static -eq $static)) { $reference.Add($m) }
        }
        if ($reference.Count -eq 0) {
            if ($constructor -and $count -eq 0) { return $null } # a value type's default
            return @('Missing', "$typeName has no $what in .NET Framework 4.8")
        }
        $fitting = [System.Collections.Generic.List[object]]::new()
        foreach ($m in $reference) { if ([Ps51Surface]::TakesCount($m, $count)) { $fitting.Add($m) } }
        # What .NET 10 binds: the overloads that take the most evident arguments as they are.
        $best = [System.Collections.Generic.List[object]]::new()
        $bestScore = 0
        foreach ($m in [Ps51Surface]::Named($runtimeMembers, $name)) {
            if ($m.Kind -ne $kind -or (-not $constructor -and $m.Static -ne $static) -or -not [Ps51Surface]::TakesCount($m, $count)) { continue }
            $score = 0
            for ($i = 0; $i -lt $count; $i++) {
                if ($null -ne $arguments[$i] -and [Ps51Surface]::ParameterTypes($m, $i, $count) -contains $arguments[$i].Key) { $score++ }
            }
            if ($score -eq 0 -or $score -lt $bestScore) { continue }
            if ($score -gt $bestScore) { $best.Clear(); $bestScore = $score }
            $best.Add($m)
        }
        if ($fitting.Count -eq 0) {
            if ($best.Count -gt 0) {
                return @('Binding', "binds $typeName.$([Ps51Surface]::Signature($best[0])) on .NET 10, which .NET Framework 4.8 lacks (it has $([Ps51Surface]::Signatures($reference)))")
            }
            return @('Arity', "$typeName has no $what for $count argument(s) in .NET Framework 4.8 (it has $([Ps51Surface]::Signatures($reference)))")
        }
        foreach ($m in $best) {
            $like = $false
            foreach ($r in $fitting) {
                $same = $true
                for ($i = 0; $i -lt $count -and $same; $i++) {
                    if ($null -eq $arguments[$i] -or [Ps51Surface]::ParameterTypes($m, $i, $count) -notcontains $arguments[$i].Key) { continue }
                    $same = $false
                    foreach ($t in [Ps51Surface]::ParameterTypes($r, $i, $count)) { if ([Ps51Surface]::SameMeaning($t, $arguments[$i])) { $same = $true } }
                }
                if ($same) { $like = $true; break }
            }
            if (-not $like) {
                $text = "binds $typeName.$([Ps51Surface]::Signature($m)) on .NET 10, which .NET Framework 4.8 lacks (it has $([Ps51Surface]::Signatures($fitting)))"
                if ($name -eq 'Split') {
                    foreach ($r in $fitting) {
                        if ($r.Parameters.Count -gt 0 -and $r.Parameters[0] -eq 'System.Char[]') { $text += '; there a string splits on each of its characters'; break }
                    }
                }
                return @('Binding', $text)
            }
        }
        return $null
    }

    #endregion

    #region The Windows path

    static [object] Inner([object]$ast) {
        while ($true) {
            if ($ast -is [System.Management.Automation.Language.PipelineAst] -and $ast.PipelineElements.Count -eq 1) {
                $e = $ast.PipelineElements[0]
                if ($e -is [System.Management.Automation.Language.CommandExpressionAst]) { $ast = $e.Expression; continue }
                return $e
            }
            if ($ast -is [System.Management.Automation.Language.ParenExpressionAst]) { $ast = $ast.Pipeline; continue }
            return $ast
        }
        return $ast
    }

    static [bool] IsWindowsTest([object]$condition) {
        $c = [Ps51Surface]::Inner($condition)
        return $c -is [System.Management.Automation.Language.CommandAst] -and $c.CommandElements.Count -eq 1 -and
            $c.GetCommandName() -eq 'Test-OnWindows'
    }

    static [bool] ImpliesWine([object]$condition) {
        $c = [Ps51Surface]::Inner($condition)
        if ($c -is [System.Management.Automation.Language.UnaryExpressionAst] -and
            ($c.TokenKind -eq [System.Management.Automation.Language.TokenKind]::Not -or $c.TokenKind -eq [System.Management.Automation.Language.TokenKind]::Exclaim)) {
            return [Ps51Surface]::IsWindowsTest($c.Child)
        }
        if ($c -is [System.Management.Automation.Language.BinaryExpressionAst] -and $c.Operator -eq [System.Management.Automation.Language.TokenKind]::And) {
            return [Ps51Surface]::ImpliesWine($c.Left) -or [Ps51Surface]::ImpliesWine($c.Right)
        }
        return $false
    }

    # Whether a block always ends the function or script: its last statement returns, exits or
    # throws, and no break or continue in it could leave it another way.
    static [bool] AlwaysEnds([object]$block) {
        $statements = $block.Statements
        if ($statements.Count -eq 0) { return $false }
        $last = $statements[$statements.Count - 1]
        if ($last -isnot [System.Management.Automation.Language.ReturnStatementAst] -and
            $last -isnot [System.Management.Automation.Language.ExitStatementAst] -and
            $last -isnot [System.Management.Automation.Language.ThrowStatementAst]) { return $false }
        $leaving = $block.Find({ param($n) $n -is [System.Management.Automation.Language.BreakStatementAst] -or
                $n -is [System.Management.Automation.Language.ContinueStatementAst] }, $true)
        return $null -eq $leaving
    }

    # The roots of the code that runs only on the Wine path.
    static [void] FindWineRoots([NodeCollector]$nodes, [PathContext]$context) {
        $roots = $context.WineRoots
        foreach ($if in $nodes.Ifs) {
            $clauses = $if.Clauses
            if ([Ps51Surface]::IsWindowsTest($clauses[0].Item1)) {
                for ($k = 1; $k -lt $clauses.Count; $k++) { [void]$roots.Add($clauses[$k].Item1); [void]$roots.Add($clauses[$k].Item2) }
                if ($null -ne $if.ElseClause) { [void]$roots.Add($if.ElseClause) }
                $parent = $if.Parent
                if ($clauses.Count -eq 1 -and $null -eq $if.ElseClause -and [Ps51Surface]::AlwaysEnds($clauses[0].Item2) -and
                    ($parent -is [System.Management.Automation.Language.StatementBlockAst] -or $parent -is [System.Management.Automation.Language.NamedBlockAst])) {
                    $after = $false
                    foreach ($s in $parent.Statements) {
                        if ($after) { [void]$roots.Add($s) }
                        if ([object]::ReferenceEquals($s, $if)) { $after = $true }
                    }
                }
            }
            foreach ($clause in $clauses) {
                if ([Ps51Surface]::ImpliesWine($clause.Item1)) { [void]$roots.Add($clause.Item2) }
            }
        }
    }

    # What a node's running depends on: '<wine>' inside code on the Wine path, '<top>' in the
    # script's own body, else the name of the function it stands in. Kept for every node passed on
    # the way up.
    static [string] Owner([object]$node, [PathContext]$context) {
        $passed = [System.Collections.Generic.List[object]]::new()
        $owner = '<top>'
        for ($p = $node; $null -ne $p; $p = $p.Parent) {
            $known = $null
            if ($context.Owners.TryGetValue($p, [ref]$known)) { $owner = $known; break }
            if ($context.WineRoots.Contains($p)) { $owner = '<wine>'; break }
            if ($p -is [System.Management.Automation.Language.FunctionDefinitionAst]) { $owner = $p.Name; break }
            $passed.Add($p)
        }
        foreach ($p in $passed) { $context.Owners[$p] = $owner }
        return $owner
    }

    static [bool] OnWindowsPath([object]$node, [PathContext]$context) {
        $owner = [Ps51Surface]::Owner($node, $context)
        return $owner -eq '<top>' -or $context.WindowsFunctions.Contains($owner)
    }

    # The functions of the script that run on the Windows path: those called (or named in a
    # string) from the script's body outside the Wine path, and from those functions outside it,
    # in turn.
    static [void] FindWindowsFunctions([NodeCollector]$nodes, [PathContext]$context) {
        foreach ($f in $nodes.Functions) { [void]$context.Defined.Add($f.Name) }
        $calls = @{}
        $mentions = [System.Collections.Generic.List[object]]::new()
        foreach ($n in $nodes.Uses) { if ($n -is [System.Management.Automation.Language.CommandAst]) { $mentions.Add($n) } }
        $mentions.AddRange($nodes.Strings)
        foreach ($n in $mentions) {
            $name = if ($n -is [System.Management.Automation.Language.CommandAst]) { $n.GetCommandName() } else { $n.Value }
            if ($null -eq $name -or -not $context.Defined.Contains($name)) { continue }
            $owner = [Ps51Surface]::Owner($n, $context)
            if ($owner -eq '<wine>') { continue }
            if (-not $calls.ContainsKey($owner)) { $calls[$owner] = [System.Collections.Generic.List[string]]::new() }
            $calls[$owner].Add($name)
        }
        $pending = [System.Collections.Generic.Queue[string]]::new()
        $pending.Enqueue('<top>')
        while ($pending.Count -gt 0) {
            $caller = $pending.Dequeue()
            if (-not $calls.ContainsKey($caller)) { continue }
            foreach ($callee in $calls[$caller]) {
                if ($context.WindowsFunctions.Add($callee)) { $pending.Enqueue($callee) }
            }
        }
    }

    #endregion

    #region Evident types

    static [Evident] NewEvident([type]$type, [bool]$oneCharacter) {
        if ($null -eq $type) { return $null }
        $e = [Evident]::new()
        $e.Type = $type
        $e.Key = [Ps51Surface]::TypeKey($type)
        $e.OneCharacter = $oneCharacter
        return $e
    }

    # The parameter's type when $variable is a typed parameter of the script block it is used in.
    static [type] ParameterType([object]$variable) {
        if (-not $variable.VariablePath.IsUnqualified) { return $null }
        $name = $variable.VariablePath.UserPath
        $block = $variable.Parent
        while ($null -ne $block -and $block -isnot [System.Management.Automation.Language.ScriptBlockAst]) { $block = $block.Parent }
        if ($null -eq $block) { return $null }
        $parameters = [System.Collections.Generic.List[object]]::new()
        if ($null -ne $block.ParamBlock) { $parameters.AddRange($block.ParamBlock.Parameters) }
        if ($block.Parent -is [System.Management.Automation.Language.FunctionDefinitionAst] -and $null -ne $block.Parent.Parameters) {
            $parameters.AddRange($block.Parent.Parameters)
        }
        foreach ($p in $parameters) {
            if ($p.Name.VariablePath.UserPath -ne $name) { continue }
            $constraints = @(foreach ($a in $p.Attributes) { if ($a -is [System.Management.Automation.Language.TypeConstraintAst]) { $a } })
            if ($constraints.Count -ne 1) { return $null }
            return [Ps51Surface]::RuntimeType($constraints[0].TypeName)
        }
        return $null
    }

    # The one type of a member on a type of .NET 10 (a property's, a field's, or the return type
    # shared by every overload that takes this many arguments; $count -1: not a call); $null when
    # not one.
    static [type] MemberType([type]$type, [string]$name, [bool]$static, [int]$count) {
        if ($null -eq $type) { return $null }
        $found = $null
        foreach ($m in [Ps51Surface]::Named([Ps51Surface]::RuntimeMembers($type), $name)) {
            if ($m.Static -ne $static -or $null -eq $m.RuntimeType) { continue }
            if ($count -lt 0) { if ([Ps51Surface]::ValueKinds -notcontains $m.Kind) { continue } }
            elseif ($m.Kind -ne 'Method' -or -not [Ps51Surface]::TakesCount($m, $count)) { continue }
            if ($null -eq $found) { $found = $m.RuntimeType } elseif ($found -ne $m.RuntimeType) { return $null }
        }
        return $found
    }

    static [Evident] EvidentType([object]$ast) {
        $ast = [Ps51Surface]::Inner($ast)
        $known = $null
        if ([Ps51Surface]::EvidentTypes.TryGetValue($ast, [ref]$known)) { return $known }
        $evident = [Ps51Surface]::NewEvidentType($ast)
        [Ps51Surface]::EvidentTypes[$ast] = $evident
        return $evident
    }

    static [Evident] NewEvidentType([object]$ast) {
        if ($ast -is [System.Management.Automation.Language.StringConstantExpressionAst]) { return [Ps51Surface]::NewEvident([string], $ast.Value.Length -eq 1) }
        if ($ast -is [System.Management.Automation.Language.ExpandableStringExpressionAst]) { return [Ps51Surface]::NewEvident([string], $false) }
        if ($ast -is [System.Management.Automation.Language.ConstantExpressionAst]) {
            if ($null -eq $ast.Value) { return $null }
            return [Ps51Surface]::NewEvident($ast.Value.GetType(), $false)
        }
        if ($ast -is [System.Management.Automation.Language.ConvertExpressionAst]) {
            if ($ast.Type.TypeName.FullName -eq 'ref') { return $null }
            return [Ps51Surface]::NewEvident([Ps51Surface]::RuntimeType($ast.Type.TypeName), $false)
        }
        if ($ast -is [System.Management.Automation.Language.TypeExpressionAst]) { return [Ps51Surface]::NewEvident([type], $false) }
        if ($ast -is [System.Management.Automation.Language.VariableExpressionAst]) {
            if ($ast.VariablePath.UserPath -in @('true', 'false')) { return [Ps51Surface]::NewEvident([bool], $false) }
            return [Ps51Surface]::NewEvident([Ps51Surface]::ParameterType($ast), $false)
        }
        if ($ast -is [System.Management.Automation.Language.BinaryExpressionAst]) {
            $op = $ast.Operator
            if ($op -in @('Format', 'Join', 'Ireplace', 'Creplace')) { return [Ps51Surface]::NewEvident([string], $false) }
            if ($op -in @('Plus', 'Multiply')) {
                $left = [Ps51Surface]::EvidentType($ast.Left)
                if ($null -ne $left -and $left.Key -eq 'System.String') { return [Ps51Surface]::NewEvident([string], $false) }
            }
            return $null
        }
        if ($ast -is [System.Management.Automation.Language.MemberExpressionAst]) {
            if ($ast.Member -isnot [System.Management.Automation.Language.StringConstantExpressionAst]) { return $null }
            $name = $ast.Member.Value
            $count = -1
            if ($ast -is [System.Management.Automation.Language.InvokeMemberExpressionAst]) { $count = if ($null -eq $ast.Arguments) { 0 } else { $ast.Arguments.Count } }
            if ($ast.Static) {
                if ($ast.Expression -isnot [System.Management.Automation.Language.TypeExpressionAst]) { return $null }
                $type = [Ps51Surface]::RuntimeType($ast.Expression.TypeName)
                if ($name -eq 'new' -and $count -ge 0) { return [Ps51Surface]::NewEvident($type, $false) }
                return [Ps51Surface]::NewEvident([Ps51Surface]::MemberType($type, $name, $true, $count), $false)
            }
            $receiver = [Ps51Surface]::EvidentType($ast.Expression)
            if ($null -eq $receiver) { return $null }
            return [Ps51Surface]::NewEvident([Ps51Surface]::MemberType($receiver.Type, $name, $false, $count), $false)
        }
        return $null
    }

    #endregion

    #region The checks

    static [void] Report([string]$file, [object]$node, [string]$text) {
        $shown = $node.Extent.Text.Split([char]10)[0].TrimEnd()
        [Ps51Surface]::Findings.Add("${file}:$($node.Extent.StartLineNumber): ${shown}: $text")
    }

    static [void] CheckTypeName([string]$file, [object]$node, [object]$typeName, [bool]$attribute, [PathContext]$context) {
        $names = [System.Collections.Generic.List[object]]::new()
        [Ps51Surface]::CollectNames($typeName, $names)
        foreach ($part in $names) {
            [Ps51Surface]::TypesChecked++
            if ($null -ne [Ps51Surface]::ResolveName($part[0], $part[1], $attribute, $context)) { continue }
            $shownName = $part[0]
            if ($part[1] -gt 0) { $shownName += '`' + $part[1] }
            $runtime = [Ps51Surface]::RuntimeType($typeName)
            $where = $null
            if ($null -ne $runtime -and $part[1] -eq 0 -and -not $runtime.IsGenericType -and -not $runtime.IsArray) {
                $where = [Ps51Surface]::OtherAssembly($runtime.FullName)
            }
            if ($null -ne $where) {
                [Ps51Surface]::Report($file, $node, "[$shownName] is in $where, which Windows PowerShell 5.1 loads only on Add-Type -AssemblyName")
            } else {
                [Ps51Surface]::Report($file, $node, "[$shownName] is not a type of .NET Framework 4.8 or Windows PowerShell 5.1")
            }
        }
    }

    static [void] CheckMember([string]$file, [object]$node, [PathContext]$context) {
        [Ps51Surface]::MembersChecked++
        $name = $node.Member.Value
        $invoked = $node -is [System.Management.Automation.Language.InvokeMemberExpressionAst]
        $list = [System.Collections.Generic.List[object]]::new()
        if ($invoked -and $null -ne $node.Arguments) {
            foreach ($a in $node.Arguments) { $list.Add([Ps51Surface]::EvidentType($a)) }
        }
        $arguments = $list.ToArray()
        if ($node.Static) {
            if ($node.Expression -isnot [System.Management.Automation.Language.TypeExpressionAst]) { return }
            $typeName = $node.Expression.TypeName
            # An array type's constructor takes its length, in every .NET.
            if ($typeName -is [System.Management.Automation.Language.ArrayTypeName] -and $name -eq 'new') { return }
            $record = [Ps51Surface]::ResolveLiteral($typeName, $context)
            if ($record -isnot [RefType]) { return } # reported among the type names, or the script's own
            $runtime = [Ps51Surface]::RuntimeType($typeName)
            $runtimeMembers = if ($null -ne $runtime) { [Ps51Surface]::RuntimeMembers($runtime) } else { [Ps51Surface]::NewTable() }
            $referenceMembers = [Ps51Surface]::ReferenceMembers($record)
            if ($invoked) {
                $method = if ($name -eq 'new') { '.ctor' } else { $name }
                $problem = [Ps51Surface]::TestCall($runtimeMembers, $referenceMembers, $record.Name, $method, $true, $arguments)
                if ($null -ne $problem) { [Ps51Surface]::Report($file, $node, $problem[1]) }
            } elseif (-not [Ps51Surface]::Has($referenceMembers, $name, $true, [Ps51Surface]::ValueKinds)) {
                [Ps51Surface]::Report($file, $node, "$($record.Name) has no static property or field $name in .NET Framework 4.8")
            }
            return
        }
        # An instance member: on a receiver of evident type, checked as a static one is (when .NET
        # 10 has it: what it lacks is PowerShell's own, as Count or a type's extra properties); on
        # any other, by name and, for each everyday type with a method of that name, by binding.
        $receiver = [Ps51Surface]::EvidentType($node.Expression)
        if ($null -ne $receiver) {
            $type = $receiver.Type
            $definition = $receiver.Key
            if ($type.IsArray) { $definition = 'System.Array' }
            elseif ($type.IsGenericType) { $definition = [Ps51Surface]::TypeKey($type.GetGenericTypeDefinition()) }
            $record = $null
            if ([Ps51Surface]::RefTypes.TryGetValue($definition, [ref]$record)) {
                $runtimeMembers = [Ps51Surface]::RuntimeMembers($type)
                if (-not [Ps51Surface]::Has($runtimeMembers, $name, $false, [Ps51Surface]::AnyKind)) { return }
                $referenceMembers = [Ps51Surface]::ReferenceMembers($record)
                if ($invoked) {
                    $problem = [Ps51Surface]::TestCall($runtimeMembers, $referenceMembers, $record.Name, $name, $false, $arguments)
                    if ($null -ne $problem) { [Ps51Surface]::Report($file, $node, $problem[1]) }
                } elseif (-not [Ps51Surface]::Has($referenceMembers, $name, $false, [Ps51Surface]::AnyKind)) {
                    [Ps51Surface]::Report($file, $node, "$($record.Name) has no $name in .NET Framework 4.8")
                }
                return
            }
        }
        $coreType = $null
        if ([Ps51Surface]::CoreOnly.TryGetValue($name, [ref]$coreType)) {
            [Ps51Surface]::Report($file, $node, "$name is a member of $coreType in .NET 10 but of none of the everyday types in .NET Framework 4.8 (the receiver's type is not evident here)")
            return
        }
        if (-not $invoked) { return }
        $evident = $false
        foreach ($a in $arguments) { if ($null -ne $a) { $evident = $true } }
        if (-not $evident) { return }
        foreach ($t in [Ps51Surface]::Everyday) {
            if (-not $t['Reference'].ContainsKey($name)) { continue }
            $problem = [Ps51Surface]::TestCall($t['Runtime'], $t['Reference'], $t['Name'], $name, $false, $arguments)
            # Only a binding tells here: with no such method, or none for that many arguments, the
            # receiver is another type.
            if ($null -ne $problem -and $problem[0] -eq 'Binding') {
                [Ps51Surface]::Report($file, $node, "if the receiver is a $($t['Name']) (its type is not evident here), this $($problem[1])")
                return
            }
        }
    }

    # tests/ps51-cmdlets.json, read with System.Text.Json (quicker to start than ConvertFrom-Json);
    # a cmdlet's parameters are taken out of it when the cmdlet is first met.
    static [void] LoadCmdlets([string]$path) {
        $root = [System.Text.Json.JsonDocument]::Parse([System.IO.File]::ReadAllText($path)).RootElement
        $byName = [System.Collections.Generic.Dictionary[string, object]]::new([System.StringComparer]::OrdinalIgnoreCase)
        foreach ($p in $root.GetProperty('cmdlets').EnumerateObject()) { $byName[$p.Name] = $p.Value }
        [Ps51Surface]::Cmdlets = $byName
        $commands = [System.Collections.Generic.Dictionary[string, string]]::new([System.StringComparer]::OrdinalIgnoreCase)
        foreach ($p in $root.GetProperty('aliases').EnumerateObject()) { $commands[$p.Name] = $p.Value.GetString() }
        [Ps51Surface]::Aliases = $commands
        [Ps51Surface]::Common = [Ps51Surface]::ParameterTable($root.GetProperty('common'))
    }

    # Parameters by name: each a hashtable of its aliases, its parameter sets and whether it is a
    # switch.
    static [hashtable] ParameterTable([System.Text.Json.JsonElement]$element) {
        $table = @{}
        foreach ($p in $element.EnumerateObject()) {
            $names = @(foreach ($a in $p.Value.GetProperty('aliases').EnumerateArray()) { $a.GetString() })
            $sets = @()
            $value = [System.Text.Json.JsonElement]::new()
            if ($p.Value.TryGetProperty('sets', [ref]$value)) { $sets = @(foreach ($a in $value.EnumerateArray()) { $a.GetString() }) }
            $table[$p.Name] = @{ aliases = [string[]]$names; sets = [string[]]$sets; switch = $p.Value.GetProperty('switch').GetBoolean() }
        }
        return $table
    }

    static [object] CmdletParameters([string]$name) {
        $found = $null
        if (-not [Ps51Surface]::Cmdlets.TryGetValue($name, [ref]$found)) { return $null }
        if ($found -isnot [hashtable]) {
            $found = [Ps51Surface]::ParameterTable($found)
            [Ps51Surface]::Cmdlets[$name] = $found
        }
        return $found
    }

    # The parameter that -$given names (a name, an alias, or the start of one) among a cmdlet's
    # and the common ones: its name, '' for a common one, $null for none, or the names when more
    # than one fit.
    static [object] ResolveParameter([object]$parameters, [string]$given) {
        $fits = [System.Collections.Generic.List[string]]::new()
        $resolvedAs = [System.Collections.Generic.List[string]]::new()
        foreach ($table in @($parameters, [Ps51Surface]::Common)) {
            $isCommon = [object]::ReferenceEquals($table, [Ps51Surface]::Common)
            foreach ($p in $table.get_Keys()) {
                $resolved = if ($isCommon) { '' } else { $p }
                foreach ($n in @(@($p) + $table[$p]['aliases'])) {
                    if ($n -eq $given) { return $resolved }
                    if ($n.StartsWith($given, [System.StringComparison]::OrdinalIgnoreCase) -and -not $fits.Contains($p)) {
                        $fits.Add($p)
                        $resolvedAs.Add($resolved)
                    }
                }
            }
        }
        if ($fits.Count -eq 1) { return $resolvedAs[0] }
        if ($fits.Count -eq 0) { return $null }
        return $fits.ToArray()
    }

    # The type name that New-Object is given as a string constant, or $null.
    static [object] NewObjectType([object]$node, [object]$parameters) {
        $elements = $node.CommandElements
        $given = $null
        for ($i = 1; $i -lt $elements.Count; $i++) {
            $e = $elements[$i]
            if ($e -isnot [System.Management.Automation.Language.CommandParameterAst]) {
                if ($null -eq $given) { $given = $e }
                continue
            }
            $resolved = [Ps51Surface]::ResolveParameter($parameters, $e.ParameterName)
            if ($null -eq $resolved -or $resolved -is [array] -or $resolved -eq 'ComObject') { return $null }
            $value = $e.Argument
            if ($null -eq $value -and $resolved -ne '' -and -not $parameters[$resolved]['switch'] -and $i + 1 -lt $elements.Count) {
                $i++
                $value = $elements[$i]
            }
            if ($resolved -eq 'TypeName') { $given = $value; break }
        }
        if ($given -isnot [System.Management.Automation.Language.StringConstantExpressionAst]) { return $null }
        $tokens = $null
        $errors = $null
        $parsed = [System.Management.Automation.Language.Parser]::ParseInput('[' + $given.Value + ']', [ref]$tokens, [ref]$errors)
        $literal = $parsed.Find({ param($n) $n -is [System.Management.Automation.Language.TypeExpressionAst] }, $true)
        if ($null -eq $literal) { return $null }
        return $literal.TypeName
    }

    static [bool] IsProgressAction([string]$given) {
        return $given -eq 'proga' -or ($given.Length -ge 2 -and 'ProgressAction'.StartsWith($given, [System.StringComparison]::OrdinalIgnoreCase))
    }

    static [void] CheckCommand([string]$file, [object]$node, [PathContext]$context) {
        [Ps51Surface]::CommandsChecked++
        $name = $node.GetCommandName()
        $given = [System.Collections.Generic.List[object]]::new()
        foreach ($e in $node.CommandElements) { if ($e -is [System.Management.Automation.Language.CommandParameterAst]) { $given.Add($e) } }
        if ($context.Defined.Contains($name)) {
            # A function of the script: the common parameters it takes are 5.1's.
            foreach ($p in $given) {
                if ($p.ParameterName -in @('ProgressAction', 'proga')) {
                    [Ps51Surface]::Report($file, $node, "-$($p.ParameterName): Windows PowerShell 5.1 has no common parameter -ProgressAction")
                }
            }
            return
        }
        $qualified = [regex]::Match($name, '^[\w.]+\\([\w-]+)$')
        if ($qualified.Success) { $name = $qualified.Groups[1].Value }
        elseif ($name -match '[\\/.]') { return } # a program file
        $alias = $null
        if ([Ps51Surface]::Aliases.TryGetValue($name, [ref]$alias)) { $name = $alias }
        $parameters = [Ps51Surface]::CmdletParameters($name)
        if ($null -eq $parameters) {
            [Ps51Surface]::Report($file, $node, "$name is not a cmdlet of Windows PowerShell 5.1")
            return
        }
        $sets = $null
        foreach ($p in $given) {
            $resolved = [Ps51Surface]::ResolveParameter($parameters, $p.ParameterName)
            if ($null -eq $resolved) {
                if ([Ps51Surface]::IsProgressAction($p.ParameterName)) {
                    [Ps51Surface]::Report($file, $node, "-$($p.ParameterName): Windows PowerShell 5.1 has no common parameter -ProgressAction")
                } else {
                    [Ps51Surface]::Report($file, $node, "$name has no parameter -$($p.ParameterName) in Windows PowerShell 5.1")
                }
                continue
            }
            if ($resolved -is [array]) {
                [Ps51Surface]::Report($file, $node, "-$($p.ParameterName) of $name is ambiguous in Windows PowerShell 5.1 ($($resolved -join ', '))")
                continue
            }
            if ($resolved -eq '') { continue }
            $in = [string[]]$parameters[$resolved]['sets']
            if ($in -contains '(All)') { continue }
            if ($null -eq $sets) { $sets = $in } else { $sets = [string[]]@(foreach ($s in $sets) { if ($in -contains $s) { $s } }) }
            if ($sets.Count -eq 0) {
                [Ps51Surface]::Report($file, $node, "-$resolved of $name shares no parameter set with the parameters given before it in Windows PowerShell 5.1")
                break
            }
        }
        if ($name -eq 'New-Object') {
            $typeName = [Ps51Surface]::NewObjectType($node, $parameters)
            if ($null -ne $typeName) { [Ps51Surface]::CheckTypeName($file, $node, $typeName, $false, $context) }
        }
    }

    # The assemblies that the script loads with Add-Type -AssemblyName, by name (on whichever path:
    # a type of one is then taken to be there).
    static [void] FindAddedAssemblies([NodeCollector]$nodes, [PathContext]$context) {
        foreach ($node in $nodes.Uses) {
            if ($node -isnot [System.Management.Automation.Language.CommandAst] -or $node.GetCommandName() -ne 'Add-Type') { continue }
            $elements = $node.CommandElements
            for ($i = 1; $i -lt $elements.Count; $i++) {
                $e = $elements[$i]
                if ($e -isnot [System.Management.Automation.Language.CommandParameterAst] -or
                    -not ('AssemblyName'.StartsWith($e.ParameterName, [System.StringComparison]::OrdinalIgnoreCase) -or $e.ParameterName -eq 'AN')) { continue }
                $value = $e.Argument
                if ($null -eq $value -and $i + 1 -lt $elements.Count) { $value = $elements[$i + 1] }
                $names = @($value)
                if ($value -is [System.Management.Automation.Language.ArrayLiteralAst]) { $names = @($value.Elements) }
                foreach ($n in $names) {
                    if ($n -is [System.Management.Automation.Language.StringConstantExpressionAst]) { $context.Assemblies.Add(($n.Value -split ',')[0].Trim()) }
                }
            }
        }
    }

    static [void] CheckFile([string]$file) {
        $tokens = $null
        $errors = $null
        $ast = [System.Management.Automation.Language.Parser]::ParseFile($file, [ref]$tokens, [ref]$errors)
        if ($errors.Count -gt 0) { return } # check-ps51.ps1 reports them
        [Ps51Surface]::TypesChecked = 0
        [Ps51Surface]::MembersChecked = 0
        [Ps51Surface]::CommandsChecked = 0
        [Ps51Surface]::Exempt = 0
        $nodes = [NodeCollector]::new()
        $ast.Visit($nodes)
        $context = [PathContext]::new()
        [Ps51Surface]::FindWineRoots($nodes, $context)
        [Ps51Surface]::FindWindowsFunctions($nodes, $context)
        [Ps51Surface]::FindAddedAssemblies($nodes, $context)
        foreach ($t in $nodes.TypeDefinitions) { [void]$context.Types.Add($t.Name) }
        foreach ($node in $nodes.Uses) {
            if ($node -is [System.Management.Automation.Language.MemberExpressionAst] -and
                $node.Member -isnot [System.Management.Automation.Language.StringConstantExpressionAst]) { continue }
            if ($node -is [System.Management.Automation.Language.CommandAst] -and $null -eq $node.GetCommandName()) { continue }
            if (-not [Ps51Surface]::OnWindowsPath($node, $context)) { [Ps51Surface]::Exempt++; continue }
            if ($node -is [System.Management.Automation.Language.MemberExpressionAst]) { [Ps51Surface]::CheckMember($file, $node, $context) }
            elseif ($node -is [System.Management.Automation.Language.CommandAst]) { [Ps51Surface]::CheckCommand($file, $node, $context) }
            else { [Ps51Surface]::CheckTypeName($file, $node, $node.TypeName, $node -is [System.Management.Automation.Language.AttributeAst], $context) }
        }
        [Console]::Error.WriteLine("check-ps51-surface: ${file}: $([Ps51Surface]::TypesChecked) type names, " +
            "$([Ps51Surface]::MembersChecked) member uses and $([Ps51Surface]::CommandsChecked) commands checked on the " +
            "Windows path; $([Ps51Surface]::Exempt) on the Wine path exempt")
    }

    #endregion
}

[Ps51Surface]::Load($Reference)
[Ps51Surface]::LoadCmdlets($Cmdlets)
[Ps51Surface]::LoadEveryday()

foreach ($file in $Files) { [Ps51Surface]::CheckFile($file) }
[Ps51Surface]::Findings
